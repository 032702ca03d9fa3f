row_entry
delay 134
send 2, 1
ret
