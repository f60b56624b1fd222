// The component the tests register and create: a class of its own with a
// one-call interface, so that the COM stand-in is tested apart from any
// real component.
#pragma once

namespace qx::com::test {

inline constexpr char kTestClassId[] = "{6F1C2A4E-9B3D-4E57-8A21-3C5D7E9F0B14}";
inline constexpr char kTestTypeLibId[] = "{D2E8B7A1-0C44-4F3B-9E6A-58B1C0F7A2D9}";
inline constexpr char kGreeting[] = "Hello from the test component";

class ITestGreeter {
 public:
  virtual const char* Greeting() = 0;
  // Out of process, the surrogate's side acts on request: "crash", "spin"
  // (processor time), "hang" (no answer), "allocate" (4 GB), "connect" (a
  // network socket), "nest N" (recursion N deep), "pid"; the answer is a
  // text, or "failed: <why the surrogate ended>".
  virtual const char* Ask(const char* request) = 0;
  virtual void Release() = 0;

 protected:
  ~ITestGreeter() = default;
};

}  // namespace qx::com::test
