// SPDX-License-Identifier: Apache-2.0
// The PJL job header that opens every job, and the PJL trailer that ends it.
//
// The header: the Universal Exit Language (UEL) with the JOB command, two comments, the
// rendering mode, the fixed job attributes, the scaling of one-up layouts, the hold settings of
// secure and sample jobs, the job name, the main output tray of jobs that are neither stapled
// nor punched, the document's byte count, and the switch to the PDF interpreter. Every line
// ends in a single line feed.
#pragma once

#include <string>

#include "core/options.h"

// The texts of the header, in the order their lines appear. "\x1b%-12345X" is the UEL.
inline constexpr char PJLHeader[] = "\x1b%-12345X@PJL JOB MODE=PRINTER\n";
inline constexpr char PJLCommentBegin[] = "@PJL COMMENT begin\n";
inline constexpr char PJLCommentVersion[] = "@PJL COMMENT Version:4.00\n";
inline constexpr char PJLSetRenderMode[] = "@PJL SET RENDERMODE=";
inline constexpr char PJLSetJobAttribute[] = "@PJL SET JOBATTR=";
inline constexpr char PJLAttributeFstp[] = "\"@FSTP=0\"\n";
inline constexpr char PJLAttributeLstp[] = "\"@LSTP=0\"\n";
inline constexpr char PJLAttributeLout[] = "\"@LOUT=";
inline constexpr char PJLSetHold[] = "@PJL SET HOLD=";
inline constexpr char PJLSetHoldType[] = "@PJL SET HOLDTYPE=PRIVATE\n";
inline constexpr char PJLSetHoldKey[] = "@PJL SET HOLDKEY=";
inline constexpr char PJLSetUserName[] = "@PJL SET USERNAME=";
inline constexpr char PJLSetJobName[] = "@PJL SET JOBNAME=";
inline constexpr char PJLAttributeAnnt[] = "\"@ANNT=OFF\"\n";
inline constexpr char PJLSetOutMain[] = "@PJL SET OUTBIN=MAINTRAY\n";
inline constexpr char PJLAttributeFsize[] = "\"@FSIZ=";
inline constexpr char PJLSetTimeOut[] = "@PJL SET TIMEOUT=0\n";
inline constexpr char PJLEnterLanguage[] = "@PJL ENTER LANGUAGE=PDF\n";

// The 18 bytes that end every job, after the document.
inline constexpr char PJLTrailer[] = "\x1b%-12345X@PJL EOJ\n";

// Builds the header for `opt` into `pjl`, replacing what it held. Returns 0.
//
// Before it writes, it settles the settings that depend on each other, in the record itself
// (the job ticket, built afterwards, shows them): sample jobs and stapled 2-up/4-up jobs are
// collated, booklets are long-edge duplex. For a secure job the hold key is decoded, which
// rewrites `opt->hold_key` in place; a key that does not decode is sent as the text the field
// then holds. The job name, user name and hold key are sent without any double quote or
// control byte, so no job text can close its quoted value or start a new command.
//
// The passcode goes into the HOLDKEY line and nowhere else.
int kdMakePJL(std::string& pjl, LPKD_OPTION_T opt);

// The passcode that the record's `hold_key` field holds, every byte of it: the decoded
// escaped form, zero bytes included, or, when the text does not decode, the text itself.
// Decoding rewrites the escapes in the field as far as it went (see Decode). Settling a
// secure job refuses a key that is not 1 to 24 digits, so the header never meets one.
std::string holdKeyBytes(char (&hold_key)[KD_TEXT_SIZE]);

// The passcode that the header sends as HOLDKEY for the record's `hold_key` field:
// holdKeyBytes up to its first zero byte. The header then leaves double quotes and control
// bytes out of the key.
std::string holdKeyText(char (&hold_key)[KD_TEXT_SIZE]);
