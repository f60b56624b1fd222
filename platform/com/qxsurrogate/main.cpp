// qxsurrogate: hosts a component library out of its caller's process, as a
// DLL surrogate does. Started by the COM stand-in, never by hand.
#include "platform/com/surrogate_host.h"

int main(int argc, char** argv) { return qx::com::RunSurrogate(argc, argv); }
