// What the program asks of the processor itself, apart from the operating system.
#pragma once

namespace quendal::platform {

// Zeroes the upper halves of the vector registers (x86-64 with AVX: VZEROUPPER); does
// nothing on a processor without them. Code built for AVX that returns with those halves
// set (the window toolkit's drawing does) makes every later SSE instruction of the thread
// wait on them until something clears them, and the run's code is SSE code: a run driven by
// the window took 15-20 % more processor time than the same run in quendal-batch. Costs a
// cycle; called where control comes back to a run from the window's code.
void ClearUpperVectorState() noexcept;

}  // namespace quendal::platform
