#pragma once
// The calling thread's call stack as text, one entry per function (inlined
// functions included), innermost first:
//    0: namespace::function(args)
//              at src/file.cpp:42

#include <string>

namespace crash_log {

// Creates the symbolizer's state ahead of any fault, so that a capture while
// a fault is ending the process sets nothing up and takes no lock.
void prepare_stack_capture();

// The stack of the calling thread, starting with the caller of this function.
[[gnu::noinline]] std::string capture_stack_text();

}  // namespace crash_log
