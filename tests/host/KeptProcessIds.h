#pragma once
// Under Wine a program's apartments are reached by names made of its process and thread ids, and a
// program that called into one keeps its connection after that program has ended: a new program that is
// given the same ids is not reached then (the drop target of a new sink never answers, about once in a
// few hundred drops). An id is given again only once its process object is gone, so every program the
// suite starts to take or give a drop has its id kept, by a handle held until the test program ends.
#include <windows.h>

namespace host {

// Keeps the id of a started program (null: none was started).
void keepProcessId(HANDLE process);

// The handles held for it, which a count of this process's handles includes.
DWORD keptProcessIds();

} // namespace host
