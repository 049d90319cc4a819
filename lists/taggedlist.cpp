// Written by the lists work.
