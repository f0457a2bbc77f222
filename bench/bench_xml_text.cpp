// Escaping and decoding of element text, the inner loop of every library save
// and load.
#include "app/XmlText.h"

#include <benchmark/benchmark.h>

namespace
{
juce::String sampleText (bool withSpecials)
{
    // The dash is three UTF-8 bytes, so this text goes through fromUTF8; the plain juce::String
    // constructor is only for ASCII.
    return withSpecials ? juce::String::fromUTF8 ("Simon & Garfunkel \xe2\x80\x94 \"Bridge\" <Live '69>")
                        : juce::String ("Bridge Over Troubled Water (Live at Carnegie Hall)");
}

void BM_EscapeXmlToStdString (benchmark::State& state)
{
    const auto text = sampleText (state.range (0) != 0);

    for (auto _ : state)
        benchmark::DoNotOptimize (escapeXmlToStdString (text));

    // Counts the unescaped input, so the longer escaped output does not raise the rate.
    state.SetBytesProcessed (state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void BM_UnescapeXmlText (benchmark::State& state)
{
    const auto escaped = escapeXmlText (sampleText (state.range (0) != 0));

    for (auto _ : state)
    {
        // Decoding changes the string in place: without a new copy, later iterations would get
        // text already decoded.
        auto text = escaped;
        unescapeXmlText (text);
        benchmark::DoNotOptimize (text);
    }

    state.SetBytesProcessed (state.iterations() * (int64_t) escaped.getNumBytesAsUTF8());
}
} // namespace

// Argument 0 runs the plain title, 1 the one with markup characters.
BENCHMARK (BM_EscapeXmlToStdString)->Arg (0)->Arg (1);
BENCHMARK (BM_UnescapeXmlText)->Arg (0)->Arg (1);
BENCHMARK_MAIN();
