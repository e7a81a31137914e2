extern "C" int InitVlink(void*, unsigned long long) { return 0; }
extern "C" int DeinitVlink() { return 0; }
