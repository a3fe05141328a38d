10 30 100   level 10, allowance 30 (the door reads the first two numbers)
20 60 200   level 20, the validated level of QBR.CFG: allowance 60
30 90 300   level 30, allowance 90
