// The floor of the self-check: a plain C++ program that prints one line.
#include <iostream>

int main() {
    std::cout << "PASS KALDERIS R460 installer\n";
    return 0;
}
