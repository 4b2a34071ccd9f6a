/*
 * Satisfies ProcessMetrics on Windows with an empty string, meaning no families.
 */
#include "ProcessFigures.h"

std::string ProcessMetrics() { return {}; }
