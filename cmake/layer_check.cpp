// The program of one layer check: it runs nothing. Its link, the room's library
// whole beside the rooms it may call, is the check (cmake/layers.cmake).
int main() { return 0; }
