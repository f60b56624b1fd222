/*
 * Runs one client's dialogue: LogIn writes the login message, then asks up to login.attempts times
 * for a name and a masked password and hands them to the authentication event; once it accepts,
 * Converse calls execute for as long as the connection stays open. RunSession catches what
 * escapes, telling a client hang-up apart from other errors, then disconnects.
 */
#include "platform/telnet/session.h"

namespace qx::telnet {
namespace {

bool LogIn(Connection& connection, const ServerEvents& events, const LoginSettings& login) {
  connection.WriteLn(login.message);
  connection.WriteLn();
  // With attempts at zero or below no prompt is shown and the client is refused at once.
  for (int attempt = 0; attempt < login.attempts; ++attempt) {
    connection.Write("Username: ");
    const std::string username = connection.ReadLn();
    connection.Write("Password: ");
    const std::string password = connection.ReadPassword();
    connection.WriteLn();
    if (events.authentication(connection, username, password)) return true;
    if (events.login_failed) events.login_failed(connection, username);
    // Each refusal waits before the next prompt; a disconnect meanwhile ends the wait early.
    connection.Pause(login.failed_login_pause);
    connection.WriteLn("Invalid Login.");
  }
  connection.WriteLn("Allowed login attempts exceeded, good bye.");
  return false;
}

void Converse(Connection& connection, const ServerEvents& events, const LoginSettings& login) {
  if (!LogIn(connection, events, login)) return;
  while (connection.Connected()) events.execute(connection);
}

}  // namespace

void RunSession(Connection& connection, const ServerEvents& events, const LoginSettings& login) {
  try {
    Converse(connection, events, login);
  } catch (const ConnectionClosed&) {
    // The client went away: nothing to report, nobody left to tell.
  } catch (const std::exception& error) {
    if (events.exception) events.exception(connection, error);
  }
  // Reached after a normal end and after either catch, including once the exception event has run.
  connection.Disconnect();
}

}  // namespace qx::telnet
