#include "platform/telnet/telnet_commands.h"

namespace qx::telnet {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

void AppendCommand(std::string& out, unsigned char verb, unsigned char option) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

void TelnetCommandFilter::Filter(std::string_view received, std::string& text, std::string& replies) {
  for (const char c : received) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kText:
        if (byte == kIac) {
          state_ = State::kCommand;
        } else {
          text += c;
        }
        break;
      case State::kCommand:
        TakeCommand(byte, text);
        break;
      case State::kOption:
        TakeOption(byte, replies);
        break;
      case State::kSubnegotiation:
        if (byte == kIac) state_ = State::kSubnegotiationCommand;
        break;
      case State::kSubnegotiationCommand:
        // IAC IAC inside a subnegotiation is an escaped data byte of it.
        state_ = byte == kSe ? State::kText : State::kSubnegotiation;
        break;
    }
  }
}

void TelnetCommandFilter::TakeCommand(unsigned char byte, std::string& text) {
  if (byte == kIac) {
    text += static_cast<char>(kIac);
    state_ = State::kText;
  } else if (byte == kDo || byte == kDont || byte == kWill || byte == kWont) {
    verb_ = byte;
    state_ = State::kOption;
  } else if (byte == kSb) {
    state_ = State::kSubnegotiation;
  } else {
    // NOP, GA, AYT, break and the like carry nothing the console uses.
    state_ = State::kText;
  }
}

void TelnetCommandFilter::TakeOption(unsigned char option, std::string& replies) {
  if (verb_ == kDo) AppendCommand(replies, kWont, option);
  if (verb_ == kWill) AppendCommand(replies, kDont, option);
  // DONT and WONT ask for what is already so: answering them could loop.
  state_ = State::kText;
}

}  // namespace qx::telnet
