// Instruction sets the enhancement stages have row kernels for. Every stage keeps
// a scalar reference beside its vector kernels; the stage entry points use the
// widest set the processor runs, and tests can name any set to compare it with
// the reference.
#pragma once

#include <vector>

namespace amplexa::enhance {

enum class Isa { kScalar, kSse2, kAvx2 };

const char* IsaName(Isa isa);

// The scalar reference first, then every vector set the running processor has.
std::vector<Isa> RunnableIsas();

// The set the stage entry points use: the widest runnable one.
Isa PreferredIsa();

}  // namespace amplexa::enhance
