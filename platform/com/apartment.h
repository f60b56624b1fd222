// Per-thread COM initialisation. Only the counting matters here: a thread
// may create instances while its CoInitialize calls outnumber its
// CoUninitialize calls.
#pragma once

namespace qx::com {

inline constexpr long S_OK = 0;
inline constexpr long S_FALSE = 1;  // the thread was already initialised

// S_OK on the thread's first call, S_FALSE on a repeated one; each call
// needs its own CoUninitialize.
long CoInitialize();
// Throws ComError (kNotInitialized) when the thread has nothing to undo.
void CoUninitialize();

// Throws ComError (kNotInitialized) with "CoInitialize has not been called"
// unless the calling thread is initialised.
void RequireInitialized();

}  // namespace qx::com
