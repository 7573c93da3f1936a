// A program that names a header of a room it does not build on (one platform's implementation
// folder, another program's room): the build refuses it, so that a port replaces those folders
// and a program can change its insides without another noticing.
#include KALDERIS_SEALED_HEADER

int main() {
    return 0;
}
