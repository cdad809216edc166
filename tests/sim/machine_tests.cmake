# test executables of this part
