// Written by the platform work.
