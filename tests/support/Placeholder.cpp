// Returns a constant 0, with no input and no state.
int placeholderSupport() { return 0; }
