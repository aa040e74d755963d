// Compiled only to make the test executables' precompiled header.
