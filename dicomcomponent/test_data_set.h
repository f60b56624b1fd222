// For tests that use the DICOM component through IDicomDataSet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dicomapi/dicom_dataset.h"

namespace qx::test {

using DataSet = DicomInstance;

// Runs a shell command and returns what it printed.
inline std::string RunCommand(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("Cannot run " + command);
  std::string output;
  char chunk[4096];
  while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, read);
  return output;
}

// A DIB as the service asks for it: 24 bits, bottom-up, padded rows.
inline std::vector<std::uint8_t> Dib(IDicomDataSet& data_set) {
  std::uint8_t* buffer = nullptr;
  std::size_t count = 0;
  EXPECT_EQ(data_set.PrepareDIB(0), kDicomOk);
  EXPECT_EQ(data_set.CreateDIBFast(&buffer, 0, 0, 24, 1, 1, &count), kDicomOk) << data_set.ErrorDescription();
  std::vector<std::uint8_t> bytes(buffer, buffer + count);
  data_set.FreeBuffer(buffer);
  return bytes;
}

}  // namespace qx::test
