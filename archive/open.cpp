// Written by the archive work.
