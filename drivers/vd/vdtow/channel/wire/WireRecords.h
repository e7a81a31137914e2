/*
 * Turns the bytes of one message into typed fields without decoding the message as a whole.
 * RecordView holds a pointer and a length, and its u8At, u32At and u64At check each field against
 * that length before reading. The list templates add a counted list whose layout is taken from
 * recordInfo at compile time, and the final classes bind one command id each and add the offsets
 * of their own fields. Nothing is cached, so an accessor reads the buffer again on each call. A
 * field past the end throws std::out_of_range, whereas the raw pointers handed out carry no check.
 */
#pragma once
// Read-only views of the twelve records over the bytes of one validated message. A view neither
// owns nor copies the bytes; it lives no longer than the delivered buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "channel/wire/CapabilityEntry.h"
#include "channel/wire/DNDCommandHeader.h"
#include "channel/wire/RecordTable.h"

class RecordView {
public:
    RecordView(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    DNDCommandHeader header() const;
    // Decodes the whole header for one field, so it throws when fewer than kHeaderSize bytes were
    // delivered.
    uint32_t sequence() const { return header().sequence; }
    const uint8_t* data() const { return data_; }
    size_t length() const { return length_; }

protected:
    // Protected, so users of a view go through named fields and raw offsets stay inside this class
    // family.
    uint8_t u8At(size_t offset) const;
    uint32_t u32At(size_t offset) const;
    uint64_t u64At(size_t offset) const;

private:
    const uint8_t* data_;
    size_t length_;
};

// A record whose list starts at its fixed part and whose count byte sits at countOffset.
template <DNDCommandId Id> class ListRecordView : public RecordView {
public:
    static constexpr DNDCommandId kId = Id;
    // The layout comes from the record table, the same table that the validators are given, so a
    // change there moves both together.
    static constexpr size_t kCountOffset = recordInfo(Id).countOffset;
    static constexpr size_t kListOffset = recordInfo(Id).fixedPart;
    static constexpr size_t kEntrySize = recordInfo(Id).entrySize;
    static_assert(kEntrySize != 0, "record has no list");

    using RecordView::RecordView;

    // The announced number, 0 to 255. It is not compared with the delivered length here;
    // entryOffset does that for each entry.
    uint8_t count() const { return u8At(kCountOffset); }

protected:
    // Throws std::out_of_range past the count or past the delivered bytes.
    size_t entryOffset(size_t index) const;
};

template <DNDCommandId Id> class CapsRecordView : public ListRecordView<Id> {
public:
    using ListRecordView<Id>::ListRecordView;

    CapabilityEntry entry(size_t index) const;
    std::vector<CapabilityEntry> entries() const;
    // Unchecked pointer to the first entry. Stay within count() entries of a message that passed
    // validation, and do not dereference it when the count is 0.
    const uint8_t* entriesData() const { return this->data() + this->kListOffset; }
};

template <DNDCommandId Id> class FormatListView : public ListRecordView<Id> {
public:
    using ListRecordView<Id>::ListRecordView;

    // Checked twice: entryOffset rejects a bad index, then u32At makes sure that the four bytes
    // read are there.
    uint32_t format(size_t index) const { return this->u32At(this->entryOffset(index)); }
    std::vector<uint32_t> formats() const;
    const uint8_t* formatsData() const { return this->data() + this->kListOffset; }
};

template <DNDCommandId Id> class FixedRecordView : public RecordView {
public:
    static constexpr DNDCommandId kId = Id;
    using RecordView::RecordView;
};

class _DND_SYN final : public CapsRecordView<DNDCommandId::Syn> {
public:
    using CapsRecordView::CapsRecordView;
};

class _DND_ACK final : public CapsRecordView<DNDCommandId::Ack> {
public:
    using CapsRecordView::CapsRecordView;
};

class _DND_COM final : public CapsRecordView<DNDCommandId::Com> {
public:
    using CapsRecordView::CapsRecordView;
};

class _DND_REGISTERFORMAT final : public FormatListView<DNDCommandId::RegisterFormat> {
public:
    using FormatListView::FormatListView;
};

class _DND_REGISTERFORMATREPLY final : public FormatListView<DNDCommandId::RegisterFormatReply> {
public:
    static constexpr size_t kStatus = 11;
    using FormatListView::FormatListView;
    uint32_t status() const { return u32At(kStatus); }
};

class _DND_POTENTIALDRAG final : public FixedRecordView<DNDCommandId::PotentialDrag> {
public:
    using FixedRecordView::FixedRecordView;
};

// The fields that DragStart and DropStart share, at the same offsets.
template <class Base> class DragFields : public Base {
public:
    // The fields are packed without padding: the 8 bytes of the object fill 11 to 18, so the key
    // state starts at 19, x at 23, y at 27 and the effect at 31, ending before 35. They are
    // unaligned, which is why they are read by offset and not through a struct.
    static constexpr size_t kObject = 11;
    static constexpr size_t kKeyState = 19;
    static constexpr size_t kX = 23;
    static constexpr size_t kY = 27;
    static constexpr size_t kEffect = 31;
    using Base::Base;
    // Base is a template parameter, so inherited readers are found only through this->; the
    // concrete classes below can name them directly.
    uint64_t object() const { return this->u64At(kObject); }
    uint32_t keyState() const { return this->u32At(kKeyState); }
    uint32_t x() const { return this->u32At(kX); }
    uint32_t y() const { return this->u32At(kY); }
    uint32_t effect() const { return this->u32At(kEffect); }
};

class _DND_DRAGSTART final : public DragFields<FormatListView<DNDCommandId::DragStart>> {
public:
    using DragFields::DragFields;
};

class _DND_DROPSTART final : public DragFields<FixedRecordView<DNDCommandId::DropStart>> {
public:
    using DragFields::DragFields;
};

class _DND_DROPSTARTREPLY final : public FixedRecordView<DNDCommandId::DropStartReply> {
public:
    static constexpr size_t kEffect = 11;
    static constexpr size_t kResult = 15;
    using FixedRecordView::FixedRecordView;
    uint32_t effect() const { return u32At(kEffect); }
    uint32_t result() const { return u32At(kResult); }
};

class _DND_SENDFEEDBACK final : public FixedRecordView<DNDCommandId::SendFeedback> {
public:
    static constexpr size_t kEffect = 11;
    using FixedRecordView::FixedRecordView;
    uint32_t effect() const { return u32At(kEffect); }
};

class _DND_DRAGCOMPLETE final : public FixedRecordView<DNDCommandId::DragComplete> {
public:
    static constexpr size_t kObject = 11;
    // Follows the 8-byte object: 11 + 8 = 19, and the result follows the 4-byte effect at 23.
    static constexpr size_t kEffect = 19;
    static constexpr size_t kResult = 23;
    using FixedRecordView::FixedRecordView;
    uint64_t object() const { return u64At(kObject); }
    uint32_t effect() const { return u32At(kEffect); }
    uint32_t result() const { return u32At(kResult); }
};

class _DND_DRAGCANCEL final : public FixedRecordView<DNDCommandId::DragCancel> {
public:
    using FixedRecordView::FixedRecordView;
};

// ---- template members ----

template <DNDCommandId Id> size_t ListRecordView<Id>::entryOffset(size_t index) const {
    const size_t offset = kListOffset + kEntrySize * index;
    // The count is tested first. A huge index may have wrapped the multiplication above, but it is
    // rejected before its offset matters; an index that passes is below 255, so the sum cannot
    // wrap. With a count of 2, indexes 0 and 1 pass and 2 throws.
    if (index >= count() || offset + kEntrySize > this->length())
        throw std::out_of_range("list index out of range");
    return offset;
}

template <DNDCommandId Id> CapabilityEntry CapsRecordView<Id>::entry(size_t index) const {
    const uint8_t* p = this->data() + this->entryOffset(index);
    // Takes three bytes, while entryOffset vouches for kEntrySize of them, so the table's entry
    // size for capability records must not drop below 3.
    return CapabilityEntry{p[0], {p[1], p[2]}};
}

// A count of 0 gives an empty vector. If the list is cut short, entry throws at the first
// incomplete one and no partial result is returned.
template <DNDCommandId Id> std::vector<CapabilityEntry> CapsRecordView<Id>::entries() const {
    std::vector<CapabilityEntry> out;
    out.reserve(this->count());
    for (size_t i = 0; i < this->count(); ++i)
        out.push_back(entry(i));
    return out;
}

template <DNDCommandId Id> std::vector<uint32_t> FormatListView<Id>::formats() const {
    std::vector<uint32_t> out;
    out.reserve(this->count());
    for (size_t i = 0; i < this->count(); ++i)
        out.push_back(format(i));
    return out;
}
