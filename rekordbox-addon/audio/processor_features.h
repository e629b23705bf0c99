#pragma once

namespace tessaro::exporter::rekordbox {

// The processor has fused multiply-add with the AVX state enabled by the system (CPUID leaf 1 and
// XGETBV), so that code built for it may run.
bool processorHasFma() noexcept;

}  // namespace tessaro::exporter::rekordbox
