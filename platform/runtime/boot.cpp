// Placeholder: the runtime's opening before main.
