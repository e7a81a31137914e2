#pragma once
// Drags onto the suite's drop sink in another process. The platform's own cost of a drop into another
// program: a plain data object of this process (a local application's file group, not the module's) dragged
// from a thread of this process onto the suite's drop sink, which takes it and ends. A soak measures the
// module's drags beside it.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "doubles/local/LocalDataObject.h"
#include "host/DropSink.h"

namespace soak {

// One such drag into a new sink at `sinkAt` (host::dragIntoSink), whose id is kept; fails the calling test
// when a step times out or the drag did not end in a drop.
void plainDragIntoSink(const std::wstring& name, POINT sinkAt);

// The same drag of a file group of these items into a sink with these options, each wait for the drop
// bounded by `bound`; the sink's report goes to `report` when it is given.
void plainDragIntoSink(const std::wstring& name, POINT sinkAt,
                       const std::vector<local_source::GroupItem>& items,
                       const host::DropSinkOptions& options, std::chrono::milliseconds bound,
                       std::string* report);

} // namespace soak
