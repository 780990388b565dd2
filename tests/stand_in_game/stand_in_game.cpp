// The game the Windows suites install and start: a program that ends at once.
int main() { return 0; }
