// One family's session of the request fuzzer (RequestScriptFuzzer.cpp's table).
#pragma once

#include "RequestSession.h"

#include <drivertesting/TavelOnBoard.h>
#include <simtavelpro/TavelBoard.h>
#include <tavelpro/TavelRequests.h>

namespace fuzz::requests {

// The tavelpro driver over a simulated TP3I board, through its control device.
class TavelSession : public Requests {
public:
    // The three reference values are taken at different moments: pool and reset count after the
    // load but before the opens, the interrupt mask after them. Finish() compares all three once
    // the handles are closed, so a reset during an open would be reported too.
    TavelSession()
        : Requests("\\\\.\\UniLUFilter0")
    {
        drivertesting::PlugTavel(bus_, board_);
        std::string error;
        loaded_ = drivertesting::LoadTavel(host_, &error) == STATUS_SUCCESS;
        baseline_ = PoolNow();
        resets_ = board_.Decoder(0).Resets();
        OpenAll();
        // The first open turns on what the video input asks for; requests change nothing.
        mask_ = board_.Decoder(0).Window(0)->Read(bt878::BT878_REG_INT_MASK, 4).value_or(0);
    }
    // Handles close before the unload, and the base destructor frees the calls' buffers only after
    // that. Closing again after Finish() does nothing, since CloseAll() leaves the handles
    // invalid.
    ~TavelSession() override
    {
        CloseAll();
        if (loaded_)
            host_.Unload(drivertesting::kTavelModule);
    }
    bool Loaded() const override { return loaded_; }

    void Run(Script& script) override
    {
        // Built once from the driver's own rule table, so a raw request draws a function the
        // driver has a rule for, though its method and lengths may break that rule.
        static const std::vector<std::uint32_t> functions = [] {
            std::vector<std::uint32_t> list;
            for (const tavel::LengthRule& rule : tavel::kRequestRules)
                list.push_back(FunctionOf(rule.code));
            return list;
        }();
        while (script.More() && !Full()) {
            const std::uint8_t command = script.Byte();
            HANDLE& handle = handles_[command >> 7];
            // Values 0 to 4 are the common commands and 5 to 14 become rows 0 to 9: 0x8C is handle
            // 1 and 12, so row 7, the board count.
            const unsigned which = (command & 0x7F) % 15;
            if (which < 5) {
                RunCommon(which, handle, script, functions);
                continue;
            }
            LiveRow(which - 5, handle, script);
        }
    }

    std::string Finish() override
    {
        CloseAll();
        std::string left;
        if (PoolNow() != baseline_)
            left += "tavelpro pool not back at its baseline\n";
        if (board_.Decoder(0).Resets() != resets_)
            left += "a request reset the decoder\n";
        const auto mask = board_.Decoder(0).Window(0)->Read(bt878::BT878_REG_INT_MASK, 4);
        // Fails if the mask can't be read, differs from the one after the opens, or lacked I2CDONE
        // from the start; without the last test, two equal zeros would pass.
        if (!mask || *mask != mask_ || (mask_ & bt878::BT878_INT_I2CDONE) == 0)
            left += "a request changed the interrupt mask\n";
        return left;
    }

private:
    // Counts blocks under every tag, unlike BoardSession's count, which leaves one out.
    std::size_t PoolNow() const
    {
        std::size_t blocks = 0;
        for (const auto& [tag, count] : kernel::PoolUsage(drivertesting::kTavelModule))
            blocks += count.blocks;
        return blocks;
    }

    // One valid request of a live row, its fields from the script.
    void LiveRow(unsigned row, HANDLE handle, Script& script)
    {
        using namespace tavel;
        switch (row) {
        case 0: {
            const BoardRequestIn in { 0, script.Byte() % 2u, 0, 0 };
            Issue(handle, TP_READ_BOARD_ID, Bytes(&in, sizeof in), 8, 0);
            break;
        }
        case 1: {
            // The request names bytes in the region, or an address nothing maps.
            const bool bad = script.Byte() & 1;
            const std::uint64_t data = bad ? 0x10 : reinterpret_cast<std::uint64_t>(Region());
            // Braces evaluate their items left to right, so the fields take the script's bytes in
            // a fixed order and a script replays the same way.
            const EepromWriteRequest request { data, script.Byte(), script.Byte() % 16u };
            const BoardRequestIn in { 0, 0, 0, 0 };
            // The request travels in the output buffer.
            Issue(handle, TP_WRITE_EEPROM, Bytes(&in, sizeof in), sizeof request, 0,
                Bytes(&request, sizeof request));
            break;
        }
        case 2: {
            const BoardRequestIn in { 0, 0, 0, 0 };
            // The output is 256 to 319 bytes, so never below 256.
            Issue(handle, TP_READ_EEPROM, Bytes(&in, sizeof in), 256 + script.Byte() % 64, 0);
            break;
        }
        case 3: {
            const bool i2c = script.Byte() & 1;
            const std::uint32_t low = script.U16();
            const std::uint32_t count = script.Byte();
            // With low 0x1234 and count 2, the I2C form is 0x0F021234 and the plain form keeps the
            // low 12 bits, 0x234. The count is drawn in both cases, so either form uses up the
            // same script bytes.
            const std::uint32_t address = i2c ? 0x0F000000u | low | count << 16 : low & 0xFFFu;
            const ReadRegisterIn in { { 0, 0, script.Byte() % 5u, 0 }, address };
            Issue(handle, TP_READ_REGISTER, Bytes(&in, sizeof in), script.Byte() % 8, 0);
            break;
        }
        case 4: {
            const ChannelTableIn header { TP_TABLE_WRITE_REGISTERS << 24, 0, script.Byte() % 2u, 0 };
            std::vector<std::uint8_t> in = Bytes(&header, sizeof header);
            const unsigned entries = 1 + script.Byte() % 3;
            for (unsigned i = 0; i < entries; ++i) {
                const bool i2c = script.Byte() & 1;
                const std::uint32_t reg = script.U16();
                const std::uint32_t maskLow = script.U16();
                const std::uint32_t maskHigh = script.U16();
                // A reg of 0x1234 gives 0x0F001234 for I2C, or 0x34 once cut to nine bits. The
                // mask joins two halves, 0x00FF and 0x8000 making 0x800000FF; they are drawn in
                // separate statements because the operands of | have no set order. The last field
                // has 16 random bits, its upper half zero.
                const RegisterEntry entry { i2c ? 0x0F000000u | reg : reg & 0x1FFu, maskLow | maskHigh << 16,
                    script.U16() };
                const auto bytes = Bytes(&entry, sizeof entry);
                // Entries follow the header without a gap, so the input length alone tells that
                // there are one to three.
                in.insert(in.end(), bytes.begin(), bytes.end());
            }
            Issue(handle, TP_CHANNEL_TABLE, std::move(in), 0, 0);
            break;
        }
        case 5: {
            const BoardRequestIn in { 0, script.Byte() % 3u, 0, 0 };
            Issue(handle, TP_UPDATE_FIRMWARE, Bytes(&in, sizeof in), 0, 0);
            break;
        }
        case 6: {
            const std::uint32_t board = script.Byte() % 2u;
            Issue(handle, TP_MANY_MAP_REGISTERS, Bytes(&board, sizeof board), 4, 0);
            break;
        }
        case 7:
            Issue(handle, TP_BOARD_COUNT, {}, 4, 0);
            break;
        case 8:
            Issue(handle, TP_BOARD_TYPES, {}, script.Byte() % 12, 0);
            break;
        default: {
            std::vector<std::uint8_t> in(32);
            in[0] = script.Byte() % 2;
            // Output lengths of 31, 32 and 33 try one byte either side of 32; the input is always
            // 32 bytes, zero but for its first.
            Issue(handle, TP_BOARD_INFO, std::move(in), 31 + script.Byte() % 3, 0);
            break;
        }
        }
    }

    simpci::Bus bus_ { 1 };
    std::uint32_t mask_ = 0; // INT_MASK after the opens
    simtavel::TavelBoard board_ { *tavel::FindModel(tavel::TAVEL_TYPE_TP3I) };
    kernel::KernelHost host_;
    bool loaded_ = false;
    std::size_t baseline_ = 0;
    std::uint32_t resets_ = 0;
};

} // namespace fuzz::requests
