// The operations of qxreg against the settings store. Each returns the exit
// code and throws an exception with a plain message when it cannot be done.
#pragma once

#include "platform/registry/qxreg/command_line.h"

namespace qx::qxreg {

int Query(const Arguments& args);
int Add(const Arguments& args);
int Delete(const Arguments& args);
int Export(const Arguments& args);
int Import(const Arguments& args);

}  // namespace qx::qxreg
