// A vlink.dll that is present but has neither entry point.
extern "C" int vlinkEmptyMarker() { return 0; }
