// Entry point: filled in with the start-up order of the windows.
int main() { return 0; }
