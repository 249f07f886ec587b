// The one kind of error the tool reports: a single line naming the file (or
// option) and the problem.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace amplexa_cli {

class Failure : public std::runtime_error {
public:
    Failure(const std::string& subject, const std::string& problem)
        : std::runtime_error(subject.empty() ? problem : subject + ": " + problem) {}
};

// The output's disk (or the user's quota) is full. A batch tries the file
// again on its own once the files written beside it are done.
class OutOfSpace : public Failure {
public:
    using Failure::Failure;
};

// Memory that could not be had for something of a known size: "FILE: not
// enough memory for WHAT". A part that does not know the file leaves the
// subject empty, and the part that does names it (Named).
class NotEnoughMemory : public Failure {
public:
    NotEnoughMemory(const std::string& subject, const std::string& what)
        : Failure(subject, "not enough memory for " + what), subject_(subject), what_(what) {}
    bool named() const { return !subject_.empty(); }
    NotEnoughMemory Named(const std::string& subject) const { return NotEnoughMemory(subject, what_); }

private:
    std::string subject_, what_;
};

// work(), with memory that runs out while it runs said of the file: a
// NotEnoughMemory named, a bare std::bad_alloc (of a library, say) for
// reading it.
template <typename Work>
auto NamingMemoryFailures(const std::string& name, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const NotEnoughMemory& e) {
        if (e.named()) throw;
        throw e.Named(name);
    } catch (const std::bad_alloc&) {
        throw NotEnoughMemory(name, "reading it");
    }
}

// A source that broke off after some whole frames: those frames are kept.
class InputBrokeOff : public Failure {
public:
    using Failure::Failure;
};

}  // namespace amplexa_cli
