// A shared library that loads but exports none of a component's entries.
int QxComTestNoEntries() { return 0; }
