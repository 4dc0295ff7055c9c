// The reference of the benchmark: a static program that does nothing.
int main() { return 0; }
