// Placeholder until the pipe writer lands.
