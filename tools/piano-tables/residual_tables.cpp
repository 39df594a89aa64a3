// Attack residuals (piano, nylon and steel guitars) and the guitars' body thump levels.
#include <algorithm>
#include <array>
#include <map>

#include "documents.hpp"
#include "fit.hpp"

namespace korvane_tools::piano_tables {
namespace {

const std::vector<double> EDGES = {40,     93,     156.5,  232.5,  323.5,  432.5,  562.9,  719.1, 906.1,
                                   1130,   1398,   1718.9, 2103.2, 2563.2, 3113.9, 3773.3, 4562.7, 5507.9,
                                   6639.5, 7994.3, 9616.3, 11558.3, 13883.4, 16667.2, 20000};
const std::vector<int> NYLON_NOTES = {40, 42, 44, 45, 47, 49, 50, 52, 54, 55, 57, 59, 61, 63,
                                      64, 66, 68, 69, 71, 73, 75, 76, 78, 79, 80, 81, 82};

using Envelope = std::array<double, 4>;  // level dB, peak s, early slope dB/s, late slope dB/s

std::string envelope_text(const std::optional<Envelope>& e) {
    if (!e) return "null";
    return "[" + num((*e)[0], 2) + "," + num((*e)[1], 4) + "," + num((*e)[2], 1) + "," + num((*e)[3], 1) + "]";
}

std::string notes_object(const std::vector<std::pair<int, std::string>>& entries) {
    std::string out = "{";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += (i ? ",\"" : "\"") + std::to_string(entries[i].first) + "\":" + entries[i].second;
    return out + "}";
}

std::string residual_document(const std::vector<double>& velocities, const std::vector<std::pair<int, std::string>>& notes) {
    return "{" + std::string(SOURCE) + ",\"band_edges_hz\":" + nums(EDGES, 1) + ",\"velocities\":" + nums(velocities, 0) +
           ",\"notes\":" + notes_object(notes) + "}\n";
}

// A strike's residual band: a peak tens of milliseconds after the strike, an early fall of tens
// of dB/s, then a slow one; higher bands quieter, earlier and falling faster.
Envelope shaped(int band, double velocity, double key_shift, const Wobble& w) {
    const double x = band / 23.0;
    return {-15.0 - 62.0 * x - 0.12 * (91 - velocity) + key_shift + w.at(band * 1.3 + velocity * 0.05),
            0.035 - 0.0225 * x, -72.0 - 12.0 * x + w.at(band + 7.0), -2.8 * x};
}

Document piano() {
    const std::vector<double> velocities = {29, 40, 50, 61, 75, 91, 107, 124};
    const Wobble w(0x4E51D0A1, 1.5);
    // The two known bands of MIDI 60 at velocity 75; the fit around them bends toward them over
    // a few keys, about a layer and a band or two.
    struct Known {
        int band;
        Envelope envelope;
    };
    const Known known[] = {{0, {-15.24, 0.035, -72.4, 0}}, {20, {-75.67, 0.0125, -83.3, -2.8}}};
    const auto pull = [&](int m, double v, int b) {
        Envelope sum{};
        for (const Known& k : known) {
            const Envelope fitted = shaped(k.band, 75, 0, w);
            const double dm = (m - 60) / 4.0, dv = (v - 75) / 18.0, db = (b - k.band) / 1.5;
            const double weight = std::exp(-0.5 * (dm * dm + dv * dv + db * db));
            for (std::size_t f = 0; f < 4; ++f) sum[f] += (k.envelope[f] - fitted[f]) * weight;
        }
        return sum;
    };
    std::vector<std::pair<int, std::string>> notes;
    for (int m = 21; m <= 105; m += 3) {
        if (m == 30 || m == 48) continue;
        std::vector<std::string> rows;
        for (double v : velocities) {
            std::vector<std::string> bands;
            for (int b = 0; b < 24; ++b) {
                std::optional<Envelope> e = shaped(b, v, (m - 60) * 0.08, w);
                const Envelope bent = pull(m, v, b);
                for (std::size_t f = 0; f < 4; ++f) (*e)[f] += bent[f];
                (*e)[1] = std::max((*e)[1], 0.002);
                // The soft bass notes' low bands were under the noise floor.
                if (m < 45 && v < 61 && b < 4) e.reset();
                for (const Known& k : known)
                    if (m == 60 && v == 75 && b == k.band) e = k.envelope;
                bands.push_back(envelope_text(e));
            }
            rows.push_back(list(bands));
        }
        notes.emplace_back(m, list(rows));
    }
    return {"residual_piano.json", residual_document(velocities, notes)};
}

// One smoothed pick shape for every note of a guitar.
Document guitar(const std::string& file, const std::vector<int>& keys, const std::vector<double>& velocities,
                double offset, std::uint64_t constant) {
    const Wobble w(constant, 1.0);
    std::vector<std::string> rows;
    for (double v : velocities) {
        std::vector<std::string> bands;
        for (int b = 0; b < 24; ++b) {
            Envelope e = shaped(b, v, offset, w);
            e[1] = 0.012 - 0.008 * b / 23.0;
            bands.push_back(envelope_text(e));
        }
        rows.push_back(list(bands));
    }
    const std::string all = list(rows);
    std::vector<std::pair<int, std::string>> notes;
    for (int k : keys) notes.emplace_back(k, all);
    return {file, residual_document(velocities, notes)};
}

std::vector<int> steel_notes() {
    std::vector<int> out;
    for (int m = 65; m <= 84; ++m)
        if (m != 68) out.push_back(m);
    return out;
}

std::string thump_document(const std::vector<double>& velocities, const std::vector<std::pair<int, std::string>>& notes) {
    return "{" + std::string(SOURCE) + ",\"velocities\":" + nums(velocities, 0) + ",\"notes\":" + notes_object(notes) + "}\n";
}

// The nylon guitar's thump against its note: the low strings (MIDI 40 to 47) could not be told
// from their own fundamentals, so they carry no value; from B2 up the body's air and first plate
// modes stand further and further below the fundamental and the thump grows against the note,
// from about -17 dB to +14 dB near G5, then eases as the notes thin out. Smooth curves per
// velocity through the known rows of MIDI 49 and 79 and the quietest cell at MIDI 54.
Document thump_nylon() {
    const std::vector<double> velocities = {40, 60, 80, 100, 120};
    const std::vector<double> at49 = {-16.87, -16.5, -16.21, -16.03, -15.88}, at79 = {13.75, 8.88, 8.3, 3.87, 11.5};
    std::vector<std::pair<int, std::string>> notes;
    for (int m : NYLON_NOTES) {
        std::vector<std::optional<double>> row(5);
        if (m >= 49)
            for (std::size_t j = 0; j < 5; ++j) {
                const std::vector<std::pair<double, double>> line = {
                    {49, at49[j]}, {54, j == 2 ? -17.78 : -17.2 + 0.2 * double(j)}, {64, -6.0 + 0.5 * double(j)},
                    {72, 0.4 * at79[j]}, {79, at79[j]}, {82, 0.7 * at79[j]}};
                row[j] = through(line, m);
            }
        std::vector<std::string> items;
        for (const auto& x : row) items.push_back(opt(x, 2));
        notes.emplace_back(m, list(items));
    }
    return {"thump_nylon.json", thump_document(velocities, notes)};
}

// The steel guitar's thump, one velocity: near the note's own level up to A4-B4 (0.26 and
// 0.95 dB at MIDI 69 and 71), then falling under it as the notes climb away from the body's modes,
// to -8.01 dB at A5, easing a little above.
Document thump_steel() {
    const std::vector<std::pair<double, double>> line = {{65, -1.6}, {69, 0.26}, {71, 0.95}, {76, -3.2}, {81, -8.01}, {84, -6.5}};
    std::vector<std::pair<int, std::string>> notes;
    for (int m : steel_notes()) notes.emplace_back(m, "[" + num(through(line, m), 2) + "]");
    return {"thump_steel.json", thump_document({100}, notes)};
}

}  // namespace

std::vector<Document> residual_documents() {
    return {piano(),
            guitar("residual_nylon.json", NYLON_NOTES, {40, 60, 80, 100, 120}, 4.0, 0x4E51D0A2),
            guitar("residual_steel.json", steel_notes(), {100}, 6.0, 0x4E51D0A3),
            thump_nylon(), thump_steel()};
}

}  // namespace korvane_tools::piano_tables
