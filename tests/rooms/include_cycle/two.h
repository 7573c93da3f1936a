/*
 * Declares two() for one.cpp and includes no header of its own.
 */
#pragma once

int two();
