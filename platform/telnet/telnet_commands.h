// Takes Telnet command sequences out of the received bytes. The console
// negotiates nothing, so every option the client asks for or offers is
// refused; everything else a command carries is dropped.
#pragma once

#include <string>
#include <string_view>

namespace qx::telnet {

class TelnetCommandFilter {
 public:
  // Appends the text bytes of `received` to `text` and the answers the
  // client is owed to `replies`. A command split between two calls is
  // completed by the second.
  void Filter(std::string_view received, std::string& text, std::string& replies);

 private:
  enum class State { kText, kCommand, kOption, kSubnegotiation, kSubnegotiationCommand };

  void TakeCommand(unsigned char byte, std::string& text);
  void TakeOption(unsigned char option, std::string& replies);

  State state_ = State::kText;
  unsigned char verb_ = 0;  // DO, DONT, WILL or WONT awaiting its option
};

}  // namespace qx::telnet
