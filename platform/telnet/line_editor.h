// Builds a line from the text bytes an operator types, with the echo the
// client is to see (the connection's ReadLn rules).
#pragma once

#include <string>

namespace qx::telnet {

class LineEditor {
 public:
  // A masked editor echoes "*" for every character it keeps (passwords).
  explicit LineEditor(bool masked) : masked_(masked) {}

  // Takes one byte, appending its echo to `echo`; true when it ended the line.
  bool Take(unsigned char byte, std::string& echo);
  const std::string& line() const { return line_; }

 private:
  void Keep(char c, std::string& echo);
  void RemoveLast(std::string& echo);
  void ExpandTab(std::string& echo);

  bool masked_;
  std::string line_;
};

}  // namespace qx::telnet
