#!/usr/bin/env python3
"""Writes the seed corpus of the protocol fuzz target: one file per golden message."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def header(command, body=b"", **fields):
    m = bytearray(32)
    m[0] = command
    struct.pack_into("<I", m, 4, len(body))
    for at, value in fields.items():
        m[int(at[1:])] = value
    return bytes(m) + body


def text(command, t):
    return header(command, t.encode())


P = "Orvex.Device.Network."
seeds = {
    "login_header": header(0xA0, b"", b8=ord("a"), b9=ord("d"), b10=ord("m"), b16=ord("1"), b17=ord("2"), b27=1),
    "login_body": text(0xA0, "admin&&12345"),
    "logout": header(0x0A, b"", b8=1),
    "keepalive": header(0xA1),
    "sublogin_binary": header(0xF1, b"", b8=2, b9=1, b13=4),
    "sublogin_text": text(0xF4, "TransactionID:1\r\nMethod:GetParameterNames\r\nParameterName:" + P +
                          "ControlConnection.AckSubChannel\r\nSessionID:258\r\nConnectionID:4\r\n\r\n"),
    "sublogin_reply_text": text(0xF4, "TransactionID:1\r\nMethod:GetParameterNamesResponse\r\nParameterName:" + P +
                                "ControlConnection.AckSubChannel\r\nSessionID:258\r\nConnectionID:4\r\nFaultCode:OK\r\n\r\n"),
    "login_reply": header(0xB0, b"", b3=0x50, b10=16, b16=2, b17=1),
    "realplay_binary": header(0x11, b"", **{"b%d" % i: 1 for i in range(8, 24)}),
    "realplay_udp": header(0x11, bytes([0xC0, 0xA8, 1, 10, 0x91, 0x93, 2, 1, 0]) + bytes(31), b26=1),
    "realplay_body_text": text(0x11, "ChannelName:1\r\nStream:0\r\nOperate:1\r\nProtocol:udp\r\nip:10.0.0.1\r\nport:5000\r\n\r\n"),
    "realplay_text": text(0xF4, "TransactionID:2\r\nMethod:GetParameterNames\r\nParameterName:" + P +
                          "Monitor.General\r\nchannel:1\r\nstate:1\r\nConnectionID:1\r\nstream:0\r\nconnectprotocol:1\r\n"
                          "IP:10.0.0.1\r\nPort:5000\r\n\r\n"),
    "realplay_data": header(0xBC, b"QVAV\xfd", b8=1),
    "alarm": header(0x68, b"", b8=1, b12=2),
    "search": header(0xA5, b"", b8=1, b9=0xDC, b10=7, b11=3, b12=4, b13=5, b14=6, b15=7),
    "sysinfo": header(0xA4, b"", b8=26),
    "mediacap": header(0x83, b"", b9=7),
    "user_account": header(0xA6, b"", b8=9),
    "channel_info": header(0xA8, b"", b8=1),
    "query_config": header(0xA3, b"", b16=39, b24=1),
    "playback": header(0xC2, b"", b8=1, b9=0xDC, b10=7, b11=3, b12=4, b27=1, b28=0x87, b29=0x51, b30=0xC8, b31=0x30),
    "playback_stop": header(0xC9, b"", b8=1),
    "seek": header(0xCA, b"", b8=1, b9=0x10, b16=0xFF, b17=0xFF, b18=0xFF, b19=0xFF),
    "pause": header(0xCC, b"", b1=1, b8=3),
    "playback_data_end": header(0xBB, b"", b15=0x12),
    "playback_text": text(0xF4, "TransactionID:3\r\nMethod:GetParameterNames\r\nParameterName:" + P +
                          "PlayBack.General\r\nchannel:1\r\nConnectionID:6\r\nStartTime:2012&1&2&3&4&5\r\n"
                          "EndTime:2012&3&4&5&6&7\r\nDriveNo:2\r\nClusterNo:77\r\nHint:1\r\nType:4\r\nIsTime:1\r\n\r\n"),
    "seek_text": text(0xF4, "TransactionID:3\r\nMethod:GetParameterNames\r\nParameterName:" + P +
                      "PlayBack.Offset\r\nchannel:1\r\nConnectionID:6\r\nOffsetType:1\r\nLength:5\r\n\r\n"),
    "pause_text": text(0xF4, "TransactionID:3\r\nMethod:GetParameterNames\r\nParameterName:" + P +
                       "PlayBack.Pause\r\nchannel:1\r\nConnectionID:6\r\nPause:1\r\n\r\n"),
    "add_conn": text(0xF4, "TransactionID:1\r\nMethod:AddObject\r\nParameterName:" + P +
                     "ControlConnection.Passive\r\nConnectProtocol:2\r\n\r\n"),
    "add_conn_reply": text(0xF4, "TransactionID:1\r\nMethod:AddObjectResponse\r\nParameterName:" + P +
                           "ControlConnection.Passive\r\nFaultCode:OK\r\nIP:127.0.0.5\r\nPort:37777\r\nConnectionID:101\r\n\r\n"),
    "del_conn": text(0xF4, "TransactionID:1\r\nMethod:DeleteObject\r\nParameterName:" + P +
                     "ControlConnection.Passive\r\nConnectionID:101\r\n\r\n"),
    "text_empty": header(0xF4),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print("wrote %d seeds to %s" % (len(seeds), OUT), file=sys.stderr)
