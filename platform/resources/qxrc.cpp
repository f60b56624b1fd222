// qxrc: writes the resource blob that qx_add_resources embeds in a program
// file. Syntax in rc_arguments.h.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "platform/resources/rc_arguments.h"
#include "platform/resources/resource_blob.h"

namespace {

constexpr const char* kUsage =
    "usage: qxrc -o FILE [--translation LANGUAGE CODEPAGE [--string NAME=TEXT]...]...\n"
    "                    [--message-table ID LANGUAGE [--message EVENTID=TEXT]...]...\n";

// Through a temporary file, so an interrupted build never leaves a blob
// that looks complete.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, file);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const qx::rc::RcJob job = qx::rc::ParseRcArguments({argv + 1, argv + argc});
    WriteFile(job.output, qx::res::EncodeResources(job.resources));
    return 0;
  } catch (const std::invalid_argument& e) {
    std::cerr << "qxrc: " << e.what() << "\n" << kUsage;
  } catch (const std::exception& e) {
    std::cerr << "qxrc: " << e.what() << "\n";
  }
  return 1;
}
