#pragma once
// Timing of the ffmpeg CLI doing the same work as the engine, for the ratios the benchmarks print.
#include <string>
#include <vector>

// Seconds that ffmpeg takes with these arguments (quiet; its standard output goes nowhere).
double timeFfmpeg(const std::vector<std::string>& arguments);

// Seconds since some fixed point.
double now();
