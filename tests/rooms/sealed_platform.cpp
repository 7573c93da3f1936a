// A program that names a header of one platform's implementation folder: the build refuses it, so
// that a port replaces those folders and no program notices.
#include KALDERIS_PLATFORM_HEADER

int main() {
    return 0;
}
