#include "run.hpp"

int main() { orvane::shell::run(); }
