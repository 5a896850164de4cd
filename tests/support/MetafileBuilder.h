// Small WMF and EMF files written byte by byte for the metafile tests.
#pragma once

#include "codecs/ByteView.h"
#include "support/ByteWriters.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quill::test {

// WMF records with their parameters in file order (for most records the last
// parameter of the call comes first).
class WmfBuilder {
public:
    WmfBuilder& record(std::uint16_t function, std::initializer_list<int> words)
    {
        Bytes params;
        for (int w : words)
            append16(params, std::uint32_t(w) & 0xFFFF);
        return raw(function, params);
    }
    WmfBuilder& raw(std::uint16_t function, Bytes params)
    {
        if (params.size() % 2)
            params.push_back(0);
        append32(records_, std::uint32_t(3 + params.size() / 2));
        append16(records_, function);
        records_.insert(records_.end(), params.begin(), params.end());
        return *this;
    }
    // Rectangle(left, top, right, bottom).
    WmfBuilder& rectangle(int l, int t, int r, int b) { return record(0x041B, { b, r, t, l }); }
    WmfBuilder& windowOrg(int x, int y) { return record(0x020B, { y, x }); }
    WmfBuilder& windowExt(int x, int y) { return record(0x020C, { y, x }); }
    WmfBuilder& solidBrush(std::uint32_t color) // CREATEBRUSHINDIRECT, BS_SOLID
    {
        return record(0x02FC, { 0, int(color & 0xFFFF), int(color >> 16), 0 });
    }
    WmfBuilder& pen(int style, int width, std::uint32_t color) // CREATEPENINDIRECT
    {
        return record(0x02FA, { style, width, 0, int(color & 0xFFFF), int(color >> 16) });
    }
    WmfBuilder& select(int index) { return record(0x012D, { index }); }
    WmfBuilder& remove(int index) { return record(0x01F0, { index }); }

    Bytes plain(std::uint16_t type = 1, std::uint16_t headerWords = 9) const
    {
        Bytes b;
        append16(b, type);
        append16(b, headerWords);
        append16(b, 0x0300);
        append32(b, std::uint32_t((18 + records_.size() + 6) / 2));
        append16(b, 8); // objects
        append32(b, 64); // largest record
        append16(b, 0);
        b.insert(b.end(), records_.begin(), records_.end());
        append32(b, 3); // META_EOF
        append16(b, 0);
        return b;
    }
    Bytes placeable(int left, int top, int right, int bottom, int unitsPerInch) const
    {
        Bytes b;
        append32(b, 0x9AC6CDD7);
        append16(b, 0);
        for (int v : { left, top, right, bottom })
            append16(b, std::uint32_t(v) & 0xFFFF);
        append16(b, std::uint32_t(unitsPerInch));
        append32(b, 0);
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            sum ^= ByteView(b.data(), b.size()).u16(i);
        append16(b, sum);
        Bytes body = plain();
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }

private:
    Bytes records_;
};

// EMF records given as 32-bit words after type and size; the header is written by
// build(). Device and millimetre sizes default to 96 pixels per inch.
class EmfBuilder {
public:
    EmfBuilder& record(std::uint32_t type, std::initializer_list<std::int64_t> words)
    {
        Bytes params;
        for (auto w : words)
            append32(params, std::uint32_t(w));
        return raw(type, params);
    }
    EmfBuilder& raw(std::uint32_t type, Bytes params)
    {
        while (params.size() % 4)
            params.push_back(0);
        append32(records_, type);
        append32(records_, std::uint32_t(8 + params.size()));
        records_.insert(records_.end(), params.begin(), params.end());
        ++count_;
        return *this;
    }
    EmfBuilder& rectangle(int l, int t, int r, int b) { return record(43, { l, t, r, b }); }
    EmfBuilder& solidBrush(std::uint32_t index, std::uint32_t color) { return record(39, { index, 0, color, 0 }); }
    EmfBuilder& select(std::uint32_t index) { return record(37, { index }); }
    EmfBuilder& nullPen() { return select(0x80000008); }

    // frame in 0.01 mm; bounds in device pixels (inclusive).
    Bytes build(std::initializer_list<int> frame, std::initializer_list<int> bounds = { 0, 0, 0, 0 },
        int deviceWidthPx = 960, int deviceHeightPx = 960, int deviceWidthMm = 254, int deviceHeightMm = 254) const
    {
        Bytes b;
        append32(b, 1);
        append32(b, 88);
        for (int v : bounds)
            append32(b, std::uint32_t(v));
        for (int v : frame)
            append32(b, std::uint32_t(v));
        append32(b, 0x464D4520);
        append32(b, 0x10000);
        append32(b, std::uint32_t(88 + records_.size() + 20));
        append32(b, std::uint32_t(count_ + 2));
        append16(b, 16); // handles
        append16(b, 0);
        append32(b, 0); // description
        append32(b, 0);
        append32(b, 0); // palette entries
        for (int v : { deviceWidthPx, deviceHeightPx, deviceWidthMm, deviceHeightMm })
            append32(b, std::uint32_t(v));
        b.insert(b.end(), records_.begin(), records_.end());
        for (std::uint32_t v : { 14u, 20u, 0u, 0u, 20u })
            append32(b, v);
        return b;
    }

private:
    Bytes records_;
    int count_ = 0;
};

// EXTTEXTOUTW with its EMRTEXT: UTF-16 text at the reference point, no rectangle
// or advances.
inline Bytes emfTextRecord(int x, int y, const std::u16string& text)
{
    Bytes p;
    for (int i = 0; i < 4; ++i)
        append32(p, 0); // bounds
    append32(p, 1); // GM_COMPATIBLE
    appendFloat(p, 1);
    appendFloat(p, 1);
    append32(p, std::uint32_t(x));
    append32(p, std::uint32_t(y));
    append32(p, std::uint32_t(text.size()));
    append32(p, 76); // string offset from the record start
    append32(p, 0x100); // ETO_NO_RECT
    for (int i = 0; i < 4; ++i)
        append32(p, 0);
    append32(p, 0); // no advances
    for (char16_t c : text)
        append16(p, c);
    return p;
}

// A packed bottom-up 24-bit DIB of the given rows (top row first, 0x00RRGGBB).
inline Bytes dib24(int width, const std::vector<std::vector<std::uint32_t>>& rowsTopFirst)
{
    Bytes b;
    append32(b, 40);
    append32(b, std::uint32_t(width));
    append32(b, std::uint32_t(rowsTopFirst.size()));
    append16(b, 1);
    append16(b, 24);
    for (int i = 0; i < 6; ++i)
        append32(b, 0);
    for (auto row = rowsTopFirst.rbegin(); row != rowsTopFirst.rend(); ++row) {
        std::size_t start = b.size();
        for (std::uint32_t c : *row) {
            b.push_back(std::uint8_t(c));
            b.push_back(std::uint8_t(c >> 8));
            b.push_back(std::uint8_t(c >> 16));
        }
        while ((b.size() - start) % 4)
            b.push_back(0);
    }
    return b;
}

} // namespace quill::test
