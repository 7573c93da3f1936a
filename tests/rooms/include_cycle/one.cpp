/*
 * Returns 1 by adding one to what two() gives back, 0.
 */
#include "one.h"
#include "two.h"

int one() {
    return two() + 1;
}
