// Takes no input, keeps no state and returns the constant 0.
int placeholderWire() { return 0; }
