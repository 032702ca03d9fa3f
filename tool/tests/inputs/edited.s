; point-to-point: 65 words from tile 0 to tile 1286, source 0x60000, destination 0x50040

; sender: tile 0 (physical 0)
   0: 41800003  @0       row_entry
   1: 40a00086  @0       delay 134                                       ; until @135
   2: 7fec0001  @135     send 63, 1, 0x18010 <64 words from 0x60000>     ; words 135-198
   3: 70000001  @199     send_off 0, 1, 0x0 <1 word from 0x0>            ; word 199
   4: 43a00000  @200     ret

; receiver: tile 1286 (physical 53)
   0: 41800003  @0       row_entry
   1: 641c0000  @0       delay_xpic 112, 0, 0x0                          ; tile 0, receive @112
   2: 61994010  @113     delay_pic 51, 0, 0x14010                        ; until @165, window 0x50040
   3: 64030640  @165     delay_xpic 12, 0, 0x640                         ; until @178
   4: 40a00038  @178     delay 56                                        ; until @235
   5: 43a00000  @235     ret
