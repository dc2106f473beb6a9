// Keeps the host library non-empty on every build.
