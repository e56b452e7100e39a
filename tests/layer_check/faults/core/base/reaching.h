/*
 * An inline function under core/base that returns core/analysis's analysis_value().
 */
#pragma once
#include "core/analysis/analysis.h"
inline int reaching_value() { return analysis_value(); }
