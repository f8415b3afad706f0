#pragma once
// PV24 bound to the codec interface: information record, handles, the seven
// operations, the extension table, capabilities and query.

#include "codec.h"

constexpr uint32_t PV24_CODEC_ID = 0x01000001;
constexpr uint32_t PV24_SECOND_ID = 0x01000002;

// 0, or 1 when memory runs out; the caller frees the table with delete.
int Pv24BuildFunctions(CodecFunctions **functions);

CodecStatus Pv24GetInfo(CodecInfo *info);
CodecStatus Pv24Encode(CodecHandle *handle, CodecFrame *frame);
CodecStatus Pv24Decode(CodecHandle *handle, CodecFrame *frame);
CodecStatus Pv24EncodeInit(CodecHandle **handle);
CodecStatus Pv24DecodeInit(CodecHandle **handle);
CodecStatus Pv24EncodeFree(CodecHandle **handle);
CodecStatus Pv24DecodeFree(CodecHandle **handle);

// Builds the extension table into the handle; Pv24GetExtensions reads it back.
CodecStatus Pv24BuildExtensions(CodecHandle *handle);
CodecStatus Pv24FreeExtensions(CodecHandle *handle);
CodecExtensions *Pv24GetExtensions(CodecHandle *handle);

CodecStatus Pv24IsFrameConsumed(CodecHandle *handle, uint8_t *consumed);
CodecStatus Pv24SetTimeScale(CodecHandle *handle, float scale);
CodecStatus Pv24GetTimeScale(CodecHandle *handle, float *scale);
CodecStatus Pv24MarkFrameLost(CodecHandle *handle);
CodecStatus Pv24GetLevel(CodecHandle *handle, uint16_t *level);
CodecStatus Pv24CountFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t *count, uint16_t *byte,
                            uint8_t *bit);
CodecStatus Pv24SkipFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t n, uint16_t *byte,
                           uint8_t *bit);

CodecStatus Pv24GetCapabilities(CodecCapabilities *capabilities);
CodecStatus Pv24GetQuery(CodecQuery *query);

// Ring arithmetic of the extensions.
uint32_t Pv24BitsAvailable(const CodecFrame *frame);
void Pv24AdvancePosition(uint16_t readByte, uint8_t readBit, uint16_t bufferSize, uint32_t bitsPerFrame,
                         uint32_t n, uint16_t *byte, uint8_t *bit);
// True when the gate drops this frame.
bool Pv24TimeScaleGate(float scale, float *effective, int16_t *skipCounter);
