/*
 * Supplies the 0 that one() builds on; including one.h closes the cycle between the rooms'
 * sources.
 */
#include "two.h"
#include "one.h"

int two() {
    return 0;
}
