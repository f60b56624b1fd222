// Code for the shared libraries that the resource tests read back; their
// resources are what matters, so the code is a single function.
int QxResourceTestLibrary() { return 1; }
