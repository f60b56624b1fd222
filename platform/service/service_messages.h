// The service control manager's own error texts, as operators know them.
#pragma once

namespace qx::svc::msg {

inline constexpr char kAccessDenied[] = "Access is denied.";
inline constexpr char kAlreadyRunning[] = "An instance of the service is already running.";
inline constexpr char kCannotAcceptControl[] = "The service cannot accept control messages at this time.";
inline constexpr char kDoesNotExist[] = "The specified service does not exist as an installed service.";
inline constexpr char kExists[] = "The specified service already exists.";
inline constexpr char kNotActive[] = "The service has not been started.";

}  // namespace qx::svc::msg
