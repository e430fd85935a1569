// The C boundary of the host kit.  The engine calls the service functions
// and embedders call the zuvhost_* functions as C functions, so nothing that
// the host kit's C++ throws (std::bad_alloc when memory runs out) may unwind
// through their callers: each answers the failure that its contract already
// defines instead.  For that to leave nothing half done, a function that may
// throw allocates before it changes anything outside itself (opens a file,
// takes a lock, answers a write); what it does after that throws nothing.
// A try block costs nothing on the paths that do not throw (every target
// unwinds through tables: the Itanium ABI, DWARF-2 on 32-bit Windows), but a
// call inside one is never a tail call: services on the hot paths that
// allocate nothing are declared noexcept and go in as they are.
#ifndef ZUVIO602_HOSTKIT_BOUNDARY_H
#define ZUVIO602_HOSTKIT_BOUNDARY_H

#include <stdint.h>

namespace zuvhost {

// What body returns, or `failed` when it throws.
template <typename Result, typename Body>
Result answer_or(Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

// Whether body ran to its end; false when it threw.  For work that the
// caller can do without (a cache that stays smaller, a spare kept, an entry
// of the call log).
template <typename Body>
bool completed(Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    return false;
  }
}

// The failure answer of a service whose outputs need nothing: its status.
template <int32_t Status>
struct Answer {
  template <typename... Args>
  int32_t operator()(Args...) const noexcept {
    return Status;
  }
};

// A service function as the engine calls it: Service, and when that throws,
// what OnFailure (a stateless callable, given the same arguments) answers;
// it sets the outputs as the contract defines them for a failure.
template <auto Service, typename OnFailure>
struct Guarded;
template <typename Result, typename... Args, Result (*Service)(Args...), typename OnFailure>
struct Guarded<Service, OnFailure> {
  static Result call(Args... args) noexcept {
    try {
      return Service(args...);
    } catch (...) {
      return OnFailure{}(args...);
    }
  }
};

template <typename Function>
constexpr bool kThrowsNothing = false;
template <typename Result, typename... Args>
constexpr bool kThrowsNothing<Result (*)(Args...) noexcept> = true;
template <typename Result, typename... Args>
constexpr bool kThrowsNothing<Result (*)(Args..., ...) noexcept> = true;

// Installation of the service functions into the host's vectors; naming the
// prototype makes the compiler check each function against it.  A service
// that may throw is installed with its failure answer; one that throws
// nothing says so (noexcept) and goes in as it is.
template <typename Prototype, auto Service, typename OnFailure>
void put_service(void** slots, int slot, OnFailure) {
  const Prototype checked = &Guarded<Service, OnFailure>::call;
  slots[slot] = reinterpret_cast<void*>(checked);
}
template <typename Prototype, auto Service>
void put_service(void** slots, int slot) {
  static_assert(kThrowsNothing<decltype(Service)>, "a service that may throw needs its answer");
  const Prototype checked = Service;
  slots[slot] = reinterpret_cast<void*>(checked);
}

}  // namespace zuvhost

#endif
