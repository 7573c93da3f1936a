/*
 * Declares one() without including two.h, so the headers stay independent.
 */
#pragma once

int one();
