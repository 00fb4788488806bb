! Writes format_golden.txt: values written through edit descriptors by a
! Fortran compiler's run time, as reference output for the format tests.
! Layout: "#CASE<tab>format<tab>items" (items tab-separated: i4:n, i8:n,
! r4:hex bits, r8:hex bits, l:T/F, t:text), then the records written, then "#END";
! formatted input cases are one line each, "#READ<tab>format<tab>kind<tab>iostat
! (0, -1 or error)<tab>value read (hex bits for reals, - after an error)<tab>record".
! It also writes list_golden.txt: list-directed records ("write(u, *)") of one,
! two and three items, every pair of item kinds in both orders among them, as
! "#LIST<tab>items" (items encoded as above), the record, "#END".
! Build and run: gfortran -cpp -ffree-line-length-none -fno-range-check format_golden_gen.f90 && ./a.out
! (the random cases use a 64-bit linear congruential sequence that wraps).
! A list-directed write needs both items of a known kind: the second item's
! kind is chosen here once for every kind of the first.
#define LW2_SECOND(A) select type (b); type is (integer(4)); write(u, *) A, b; type is (integer(8)); write(u, *) A, b; type is (real(4)); write(u, *) A, b; type is (real(8)); write(u, *) A, b; type is (logical); write(u, *) A, b; type is (character(*)); write(u, *) A, b; end select
program format_golden_gen
  use, intrinsic :: ieee_arithmetic
  implicit none
  integer, parameter :: u = 20
  integer, parameter :: nr = 58, nf = 53, nf4 = 16, ni = 16, nfi = 14
  real(8) :: rv(nr), zero8
  real(4) :: zero4
  character(len=24) :: rf(nf), rf4(nf4), fi(nfi)
  integer(8) :: iv(ni)
  integer :: i, j
  character(len=64) :: s
  real(8) :: gb(12), x
  integer :: k, kind, d, w, n, p
  character(len=80) :: rec
  integer(8) :: seed
  character(len=32) :: rrf(10), rrec(40), irf(6), irec(18), lrec(10)

  zero8 = 0d0
  zero4 = 0.0
  rv = [0d0, -0d0, 1d0, -1d0, 0.5d0, 0.125d0, 2.5d0, 3.5d0, 0.1d0, 0.09999d0, 0.099995d0, 0.0999d0, &
        1d-5, 123.456d0, 999.95d0, 999.949d0, 9999.5d0, 1d10, 1d100, 1d-100, 1d300, huge(1d0), tiny(1d0), &
        4.9406564584124654d-324, 2.2250738585072009d-308, 1d0/3d0, 2d0/3d0, 3.14159265358979d0, &
        12345678.9d0, -0.0001d0, 0.95d0, 0.995d0, 9.5d0, 99.5d0, 0.05d0, 0.005d0, -123.456d0, &
        1d3, 1d4, 1d5, 99999.5d0, 0.99999d0, 9.9999d0, 99.96d0, 1.5d-7, 6.02214076d23, -2.5d-3, &
        0.25d0, 0.375d0, 1.125d0, 1d15, 1d16, 1d17, 123456789012345678d0, 5d-1, 7.77d-10, 1d99, 1d-99]
  rf = [character(len=24) :: '(F10.3)', '(F5.2)', '(F3.0)', '(F0.3)', '(F0.0)', '(F8.0)', '(F1.0)', &
        '(F4.2)', '(F12.6)', '(F0.10)', '(E12.4)', '(E10.3E3)', '(E9.2E1)', '(E8.1)', '(E7.1)', '(E15.7)', &
        '(ES12.4)', '(ES10.3E3)', '(EN12.4)', '(EN14.3E3)', '(D15.6)', '(D10.2)', '(G12.4)', '(G10.3)', &
        '(G8.1)', '(G0)', '(G0.5)', '(G0.3)', '(G0.12)', '(G15.7E2)', '(G24.15E3)', '(G11.3E3)', &
        '(1PE12.4)', '(-1PE12.4)', '(2PE12.4)', '(2PF10.3)', '(-2PF10.3)', '(SP,F10.3)', '(SP,E12.4)', &
        '(SP,G12.4)', '(E12.4E4)', '(G6.2)', '(G9.3)', '(F7.1)', '(ES0.3)', '(1PG12.4)', '(E25.17)', &
        '(F30.20)', '(ES26.17E3)', '(G4.1)', '(E11.4)', '(F2.0)', '(EN10.1)']
  rf4 = [character(len=24) :: '(F10.3)', '(E12.4)', '(ES14.6)', '(G0)', '(G0.4)', '(G15.7E2)', &
         '(G24.15E3)', '(F0.3)', '(G12.4)', '(E16.9)', '(F20.10)', '(EN12.3)', '(g0.4,1x)', '(1PE12.4)', &
         '(F6.2)', '(ES0.3)']
  iv = [0_8, 1_8, -1_8, 7_8, -7_8, 42_8, 123_8, -123_8, 99999_8, 100000_8, -99999_8, 2147483647_8, &
        -2147483647_8 - 1_8, 9223372036854775807_8, -9223372036854775807_8 - 1_8, 1234567890123_8]
  fi = [character(len=24) :: '(I5)', '(I1)', '(I0)', '(I5.3)', '(I5.0)', '(I0.4)', '(I12)', '(I21)', &
        '(SP,I6)', '(G8.3)', '(G0)', '(I3.3)', '(I2)', '(SP,I0)']

  gb = [0.95d0, 9.5d0, 0.995d0, 9.95d0, 99.5d0, 0.9995d0, 9.995d0, 99.95d0, 999.5d0, 0.09995d0, 0.0995d0, 0.095d0]
  rrf = [character(len=32) :: '(F6.2)', '(F10.0)', '(F8.3)', '(E10.3)', '(D10.3)', '(G10.3)', '(ES10.3)', &
         '(BZ,F6.2)', '(2P,F8.2)', '(F40.0)']
  rrec = [character(len=32) :: '  1.25', '125', '  125 ', '1 2 5', '-1.5', '+.5', '1.5e3', '1.5E+3', &
          '1.5d-2', '1.5+3', '1.5-3', '15e1', '   ', '1.2.3', 'abc', '1.5x', '-', '.', '1e400', 'inf', &
          '-nan', '1e-400', '0.1', '3.14159265358979323846', '  -0', '12345678901234567890', &
          '1.5 e 2', '  1 . 2 5', '1e-320', '-Infinity', '1.5e+', '--1', '1.5q1', '7', '0.000001', &
          '9.87654321e-5', '1.e5', '.5e-1', '1+', 'e5']
  irf = [character(len=32) :: '(I5)', '(I10)', '(BZ,I5)', '(I3)', '(I20)', '(G5.0)']
  irec = [character(len=32) :: '   42', '42   ', '4 2', '-42', '+42', '  -  ', ' ', 'abc', '1.5', &
          '99999', '2147483647', '2147483648', '-2147483648', '9223372036854775807', &
          '9223372036854775808', '4e2', '-0', ' 7 ']
  lrec = [character(len=32) :: 'T', '  .true.', 'F', '.f', 'x', 't', ' .t. ', 'false', '.x', '  F  ']
  open(u, file='format_golden.txt', status='replace', action='write')

  ! Reals: every value through every format, in both kinds.
  do j = 1, nf
    do i = 1, nr
      call cr8(trim(rf(j)), rv(i))
    end do
    call cr8(trim(rf(j)), ieee_val(1))
    call cr8(trim(rf(j)), ieee_val(2))
    call cr8(trim(rf(j)), ieee_val(3))
  end do
  do j = 1, nf4
    do i = 1, nr
      if (abs(rv(i)) > real(huge(1.0), 8)) cycle
      call cr4(trim(rf4(j)), real(rv(i), 4))
    end do
    call cr4(trim(rf4(j)), huge(1.0))
    call cr4(trim(rf4(j)), tiny(1.0))
    call cr4(trim(rf4(j)), transfer(1, 0.0))
    call cr4(trim(rf4(j)), 0.1)
    call cr4(trim(rf4(j)), 1.0/3.0)
  end do
  ! Integers.
  do j = 1, nfi
    do i = 1, ni
      if (iv(i) >= -2147483647_8 - 1_8 .and. iv(i) <= 2147483647_8) call ci4(trim(fi(j)), int(iv(i), 4))
      call ci8(trim(fi(j)), iv(i))
    end do
  end do
  ! Logicals and text.
  call cl('(L1)', .true.)
  call cl('(L5)', .false.)
  call cl('(G0)', .true.)
  call cl('(G3.1)', .false.)
  call ct('(A)', 'abc')
  call ct('(A5)', 'abc')
  call ct('(A2)', 'abc')
  call ct('(A3)', 'abc')
  call ct('(G0)', 'text item')
  call ct('(G8.2)', 'abc')
  call ct('(A,"|")', '')
  ! Several items, literals, positioning, records.
  call hdr('(I5,'':'',3I4,2X,I3)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'i4:5')
  write(u, '(I5,'':'',3I4,2X,I3)') 1, 2, 3, 4, 5
  call fin()
  call hdr('(I3,"x",I3,"y")', 'i4:1')
  write(u, '(I3,"x",I3,"y")') 1
  call fin()
  call hdr('(I3,:,"x")', 'i4:1')
  write(u, '(I3,:,"x")') 1
  call fin()
  call hdr('(I5/)', 'i4:1')
  write(u, '(I5/)') 1
  call fin()
  call hdr('(2I3)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'i4:5')
  write(u, '(2I3)') 1, 2, 3, 4, 5
  call fin()
  call hdr('(I2,2(I3,''a''),I4)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'i4:5'//achar(9)//'i4:6'//achar(9)//'i4:7')
  write(u, '(I2,2(I3,''a''),I4)') 1, 2, 3, 4, 5, 6, 7
  call fin()
  call hdr('(''h'',2(I2,I3),I4)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'i4:5'//achar(9)//'i4:6'//achar(9)//'i4:7'//achar(9)//'i4:8')
  write(u, '(''h'',2(I2,I3),I4)') 1, 2, 3, 4, 5, 6, 7, 8
  call fin()
  call hdr('(I1,3(1X,2(I2,''-'')))', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'i4:5'//achar(9)//'i4:6'//achar(9)//'i4:7'//achar(9)//'i4:8'//achar(9)//'i4:9')
  write(u, '(I1,3(1X,2(I2,''-'')))') 1, 2, 3, 4, 5, 6, 7, 8, 9
  call fin()
  call hdr('(*(G0,1X))', 'i4:1'//achar(9)//'t:ab'//achar(9)//'l:T'//achar(9)//'i4:-4')
  write(u, '(*(G0,1X))') 1, 'ab', .true., -4
  call fin()
  call hdr('(A,*(I3))', 't:n'//achar(9)//'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3')
  write(u, '(A,*(I3))') 'n', 1, 2, 3
  call fin()
  call hdr('(10I3/)', 'i4:1'//achar(9)//'i4:2')
  write(u, '(10I3/)') 1, 2
  call fin()
  call hdr('(3I3/)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3')
  write(u, '(3I3/)') 1, 2, 3
  call fin()
  call hdr('(I3,T10,I3,TL6,I2,TR2,I1,T2,A1)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'t:Z')
  write(u, '(I3,T10,I3,TL6,I2,TR2,I1,T2,A1)') 1, 2, 3, 4, 'Z'
  call fin()
  call hdr('(I3,5X)', 'i4:1')
  write(u, '(I3,5X)') 1
  call fin()
  call hdr('(I3,5X,A)', 'i4:1'//achar(9)//'t:a')
  write(u, '(I3,5X,A)') 1, 'a'
  call fin()
  call hdr('(A,X,A)', 't:a'//achar(9)//'t:b')
  write(u, '(A,X,A)') 'a', 'b'
  call fin()
  call hdr('(''it''''s'',"say ""hi""")', '')
  write(u, '(''it''''s'',"say ""hi""")')
  call fin()
  call hdr('(2(i0,x),f0.12)', 'i4:3'//achar(9)//'i4:14'//achar(9)//'r8:'//hex8(0.25d0))
  write(u, '(2(i0,x),f0.12)') 3, 14, 0.25d0
  call fin()
  call hdr('(a,i0,a,i6,a,f10.4)', 't:n='//achar(9)//'i4:12'//achar(9)//'t: m='//achar(9)//'i4:-5'//achar(9)//'t: x='//achar(9)//'r8:'//hex8(3.14159d0))
  write(u, '(a,i0,a,i6,a,f10.4)') 'n=', 12, ' m=', -5, ' x=', 3.14159d0
  call fin()
  call hdr('(I3,SP,I3,SS,I3,SP,I3,S,I3)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3'//achar(9)//'i4:4'//achar(9)//'i4:5')
  write(u, '(I3,SP,I3,SS,I3,SP,I3,S,I3)') 1, 2, 3, 4, 5
  call fin()
  call hdr('(1P,E12.4,F8.3,G12.4,0P,E12.4)', 'r8:'//hex8(12.5d0)//achar(9)//'r8:'//hex8(12.5d0)//achar(9)//'r8:'//hex8(12.5d0)//achar(9)//'r8:'//hex8(12.5d0))
  write(u, '(1P,E12.4,F8.3,G12.4,0P,E12.4)') 12.5d0, 12.5d0, 12.5d0, 12.5d0
  call fin()
  call hdr('(1PG12.4)', 'r8:'//hex8(1d6))
  write(u, '(1PG12.4)') 1d6
  call fin()
  call hdr('(''a'')', '')
  write(u, '(''a'')')
  call fin()
  call hdr('(A)', '')
  write(u, '(A)')
  call fin()
  call hdr('(2(I2,/),I2)', 'i4:1'//achar(9)//'i4:2'//achar(9)//'i4:3')
  write(u, '(2(I2,/),I2)') 1, 2, 3
  call fin()
  call hdr('(I2,2/I2)', 'i4:1'//achar(9)//'i4:2')
  write(u, '(I2,2/I2)') 1, 2
  call fin()
  call hdr('(100(f7.2,x))', 'r8:'//hex8(1.5d0)//achar(9)//'r8:'//hex8(-2.25d0))
  write(u, '(100(f7.2,x))') 1.5d0, -2.25d0
  call fin()
  call hdr('(*(X,f0.12))', 'r8:'//hex8(1d0/3d0)//achar(9)//'r8:'//hex8(-2d0))
  write(u, '(*(X,f0.12))') 1d0/3d0, -2d0
  call fin()
  call hdr('(I3,5X,A)', 'i4:1'//achar(9)//'t:')
  write(u, '(I3,5X,A)') 1, ''
  call fin()
  call hdr('(I3,5X,"")', 'i4:1')
  write(u, '(I3,5X,"")') 1
  call fin()
  call hdr('(5HHello,I2)', 'i4:7')
  write(u, '(5HHello,I2)') 7
  call fin()
  ! G editing of values on the F/E and decimal-count boundaries, and their neighbours.
  do i = 1, 12
    do k = -1, 1
      x = gb(i)
      if (k == -1) x = ieee_next_after(x, -1d10)
      if (k == 1) x = ieee_next_after(x, 1d10)
      call cr8('(G15.1)', x)
      call cr8('(G15.2)', x)
      call cr8('(G15.3)', x)
      call cr4('(G15.1)', real(x, 4))
      call cr4('(G15.2)', real(x, 4))
      call cr4('(G15.3)', real(x, 4))
    end do
  end do
  ! G0.d with many digits: where the leading zero of a value below 1 is dropped.
  do d = 1, 22
    write(s, '("(G0.",I0,")")') d
    call cr4(trim(s), 2.5e-30)
    call cr4(trim(s), -2.5e-30)
    call cr4(trim(s), 2.5e30)
    call cr4(trim(s), 0.25)
    call cr4(trim(s), -0.25)
  end do
  do d = 10, 34
    write(s, '("(G0.",I0,")")') d
    call cr8(trim(s), 2.5d-30)
    call cr8(trim(s), -2.5d-30)
    call cr8(trim(s), 2.5d300)
    call cr8(trim(s), 0.25d0)
    call cr8(trim(s), -0.25d0)
  end do
  call cr8('(E0.3)', 0.25d0)
  call cr8('(E0.3)', -2.5d-30)
  call cr8('(D0.3)', 2.5d10)
  call cr8('(E0.3E3)', 2.5d-3)
  call cr8('(EN0.3)', 2.5d4)
  ! Random values through random real formats (a fixed linear congruential
  ! sequence, so the file is the same on every run).
  seed = 12345_8
  do i = 1, 6000
    kind = int(rnd(6))
    d = int(rnd(13))
    w = int(rnd(27))
    if (kind /= 0 .and. d == 0) d = 1
    select case (kind)
    case (0)
      write(s, '("(F",I0,".",I0,")")') w, d
    case (1)
      if (w == 0) w = 1
      if (rnd(3) < 1) then
        write(s, '("(E",I0,".",I0,"E",I0,")")') w, d, 1 + int(rnd(4))
      else
        write(s, '("(E",I0,".",I0,")")') w, d
      end if
    case (2)
      write(s, '("(ES",I0,".",I0,")")') w, d
    case (3)
      if (w == 0) w = 1
      write(s, '("(EN",I0,".",I0,")")') w, d
    case (4)
      if (w == 0) w = 1
      write(s, '("(D",I0,".",I0,")")') w, d
    case default
      if (rnd(3) < 1) then
        write(s, '("(G",I0,".",I0,"E",I0,")")') w, d, 1 + int(rnd(4))
        if (w == 0) write(s, '("(G0.",I0,")")') d
      else
        write(s, '("(G",I0,".",I0,")")') w, d
      end if
    end select
    x = (rnd(2) - 1d0) * rnd(1d0) * 10d0**(int(rnd(80)) - 40)
    if (rnd(10) < 1) x = real(int(rnd(2000)) - 1000, 8) / 8d0
    if (rnd(10) < 1) x = transfer(int(rnd(9.2d18), 8), 0d0)
    if (x /= x .or. abs(x) > huge(1d0)) x = 1.5d0
    if (rnd(2) < 1) then
      call cr8(trim(s), x)
    else if (abs(x) < real(huge(1.0), 8)) then
      call cr4(trim(s), real(x, 4))
    end if
  end do
  ! Formatted input: "#READ<tab>format<tab>kind<tab>iostat<tab>value<tab>record".
  do j = 1, size(rrf)
    do i = 1, size(rrec)
      call rd_r8(trim(rrf(j)), trim(rrec(i)))
      call rd_r4(trim(rrf(j)), trim(rrec(i)))
    end do
  end do
  do j = 1, size(irf)
    do i = 1, size(irec)
      call rd_i4(trim(irf(j)), trim(irec(i)))
      call rd_i8(trim(irf(j)), trim(irec(i)))
    end do
  end do
  ! Random numeric fields read through F and E with random widths and decimals.
  do i = 1, 3000
    rec = ''
    if (rnd(3) < 1) rec = '-'
    if (rnd(6) < 1) rec = '+'
    n = 1 + int(rnd(20))
    p = -1
    if (rnd(3) < 2) p = int(rnd(n + 1))
    do k = 1, n
      if (k - 1 == p) rec = trim(rec)//'.'
      rec = trim(rec)//achar(iachar('0') + int(rnd(10)))
    end do
    if (p == n) rec = trim(rec)//'.'
    if (rnd(3) < 1) then
      select case (int(rnd(4)))
      case (0)
        rec = trim(rec)//'e'
      case (1)
        rec = trim(rec)//'D'
      case (2)
        rec = trim(rec)//'E-'
      case default
        rec = trim(rec)//'-'
      end select
      write(s, '(I0)') int(rnd(60))
      rec = trim(rec)//trim(s)
    end if
    if (rnd(4) < 1) rec = ' '//rec
    w = len_trim(rec) + int(rnd(3))
    d = int(rnd(6))
    if (rnd(2) < 1) then
      write(s, '("(F",I0,".",I0,")")') w, d
    else
      write(s, '("(E",I0,".",I0,")")') w, d + 1
    end if
    if (rnd(2) < 1) then
      call rd_r8(trim(s), rec(1:len_trim(rec)))
    else
      call rd_r4(trim(s), rec(1:len_trim(rec)))
    end if
  end do
  do i = 1, size(lrec)
    call rd_l('(L5)', trim(lrec(i)))
  end do
  call rd_t('(A5)', 'abcdefg', 3)
  call rd_t('(A5)', 'abcdefg', 8)
  call rd_t('(A5)', 'ab', 8)
  call rd_t('(A)', 'abcdefg', 4)
  call rd_t('(A)', 'ab', 4)
  call rd_t('(2X,A3)', 'abcdefg', 3)
  call rd_t('(T4,A2)', 'abcdefg', 2)
  call rd_t('(A3,TL2,A3)', 'abcdefg', 3)
  close(u)

  ! List-directed records: each kind alone, every ordered pair of kinds, and a
  ! few longer lists.
  open(u, file='list_golden.txt', status='replace', action='write')
  do i = 1, 6
    call lone(i)
  end do
  do i = 1, 6
    do j = 1, 6
      call lpair(i, j)
    end do
  end do
  call lpair(7, 6)
  call lpair(6, 7)
  call lpair(8, 6)
  call lpair(6, 8)
  call lpair(9, 6)
  call lpair(6, 9)
  call lpair(10, 6)
  call lpair(6, 10)
  call lhdr('t:table with '//achar(9)//'i4:1500'//achar(9)//'t: elements sorted')
  write(u, *) 'table with ', 1500, ' elements sorted'
  call fin()
  call lhdr('i4:3'//achar(9)//'t:MAF                 ')
  write(u, *) 3, 'MAF                 '
  call fin()
  call lhdr('l:T'//achar(9)//'l:F'//achar(9)//'i4:3'//achar(9)//'t:ab'//achar(9)//'t:cd'//achar(9)//'l:F')
  write(u, *) .true., .false., 3, 'ab', 'cd', .false.
  call fin()
  call lhdr('t:x'//achar(9)//'r4:'//hex4(1.5)//achar(9)//'r8:'//hex8(-2.5d0)//achar(9)//'i8:-1234567890123'//achar(9)//'t:y')
  write(u, *) 'x', 1.5, -2.5d0, -1234567890123_8, 'y'
  call fin()
  close(u)

contains

  ! The sample items of the list-directed cases: 1 4-byte integer, 2 8-byte
  ! integer, 3 single and 4 double precision real, 5 logical, 6 text; 7 to 10
  ! other values of kinds 1 to 4 (negative, wide).
  function lenc(k) result(e)
    integer, intent(in) :: k
    character(len=:), allocatable :: e
    select case (k)
    case (1)
      e = 'i4:3'
    case (2)
      e = 'i8:3'
    case (3)
      e = 'r4:'//hex4(1.5)
    case (4)
      e = 'r8:'//hex8(1.5d0)
    case (5)
      e = 'l:T'
    case (6)
      e = 't:MAF'
    case (7)
      e = 'i4:-2147483647'
    case (8)
      e = 'i8:-1234567890123'
    case (9)
      e = 'r4:'//hex4(-2.5)
    case default
      e = 'r8:'//hex8(-123.25d0)
    end select
  end function

  subroutine lhdr(items)
    character(len=*), intent(in) :: items
    write(u, '(A)') '#LIST'//achar(9)//items
  end subroutine

  subroutine lone(k)
    integer, intent(in) :: k
    call lhdr(lenc(k))
    select case (k)
    case (1)
      write(u, *) 3
    case (2)
      write(u, *) 3_8
    case (3)
      write(u, *) 1.5
    case (4)
      write(u, *) 1.5d0
    case (5)
      write(u, *) .true.
    case default
      write(u, *) 'MAF'
    end select
    call fin()
  end subroutine

  subroutine lpair(ka, kb)
    integer, intent(in) :: ka, kb
    call lhdr(lenc(ka)//achar(9)//lenc(kb))
    select case (ka)
    case (1)
      call lsecond(3, kb)
    case (2)
      call lsecond(3_8, kb)
    case (3)
      call lsecond(1.5, kb)
    case (4)
      call lsecond(1.5d0, kb)
    case (5)
      call lsecond(.true., kb)
    case (6)
      call lsecond('MAF', kb)
    case (7)
      call lsecond(-2147483647, kb)
    case (8)
      call lsecond(-1234567890123_8, kb)
    case (9)
      call lsecond(-2.5, kb)
    case default
      call lsecond(-123.25d0, kb)
    end select
    call fin()
  end subroutine

  subroutine lsecond(a, kb)
    class(*), intent(in) :: a
    integer, intent(in) :: kb
    select case (kb)
    case (1)
      call lw2(a, 3)
    case (2)
      call lw2(a, 3_8)
    case (3)
      call lw2(a, 1.5)
    case (4)
      call lw2(a, 1.5d0)
    case (5)
      call lw2(a, .true.)
    case (6)
      call lw2(a, 'MAF')
    case (7)
      call lw2(a, -2147483647)
    case (8)
      call lw2(a, -1234567890123_8)
    case (9)
      call lw2(a, -2.5)
    case default
      call lw2(a, -123.25d0)
    end select
  end subroutine

  ! One list-directed record of the two items, whatever their kinds.
  subroutine lw2(a, b)
    class(*), intent(in) :: a, b
    select type (a)
    type is (integer(4))
      LW2_SECOND(a)
    type is (integer(8))
      LW2_SECOND(a)
    type is (real(4))
      LW2_SECOND(a)
    type is (real(8))
      LW2_SECOND(a)
    type is (logical)
      LW2_SECOND(a)
    type is (character(*))
      LW2_SECOND(a)
    end select
  end subroutine

  function hex4(x) result(h)
    real(4), intent(in) :: x
    character(len=8) :: h
    write(h, '(Z8.8)') transfer(x, 0)
  end function

  ! Uniform in [0, top) from a 64-bit linear congruential sequence.
  function rnd(top) result(r)
    class(*), intent(in) :: top
    real(8) :: r, t
    seed = seed * 6364136223846793005_8 + 1442695040888963407_8
    select type (top)
    type is (integer)
      t = real(top, 8)
    type is (real(8))
      t = top
    class default
      t = 1d0
    end select
    r = real(ishft(seed, -11), 8) / 9007199254740992d0 * t
  end function

  function hex8(x) result(h)
    real(8), intent(in) :: x
    character(len=16) :: h
    write(h, '(Z16.16)') transfer(x, 0_8)
  end function

  function ieee_val(k) result(x)
    integer, intent(in) :: k
    real(8) :: x
    integer(8) :: bits(3)
    bits = [9221120237041090560_8, 9218868437227405312_8, -4503599627370496_8]
    x = transfer(bits(k), 0d0)
  end function

  subroutine hdr(f, items)
    character(len=*), intent(in) :: f, items
    write(u, '(A)') '#CASE'//achar(9)//f//achar(9)//items
  end subroutine

  subroutine fin()
    write(u, '(A)') '#END'
  end subroutine

  subroutine cr8(f, x)
    character(len=*), intent(in) :: f
    real(8), intent(in) :: x
    call hdr(f, 'r8:'//hex8(x))
    write(u, f) x
    call fin()
  end subroutine

  subroutine cr4(f, x)
    character(len=*), intent(in) :: f
    real(4), intent(in) :: x
    character(len=8) :: h
    write(h, '(Z8.8)') transfer(x, 0)
    call hdr(f, 'r4:'//h)
    write(u, f) x
    call fin()
  end subroutine

  subroutine ci4(f, v)
    character(len=*), intent(in) :: f
    integer(4), intent(in) :: v
    write(s, '(I0)') v
    call hdr(f, 'i4:'//trim(s))
    write(u, f) v
    call fin()
  end subroutine

  subroutine ci8(f, v)
    character(len=*), intent(in) :: f
    integer(8), intent(in) :: v
    write(s, '(I0)') v
    call hdr(f, 'i8:'//trim(s))
    write(u, f) v
    call fin()
  end subroutine

  subroutine cl(f, v)
    character(len=*), intent(in) :: f
    logical, intent(in) :: v
    call hdr(f, 'l:'//merge('T', 'F', v))
    write(u, f) v
    call fin()
  end subroutine

  subroutine ct(f, v)
    character(len=*), intent(in) :: f, v
    call hdr(f, 't:'//v)
    write(u, f) v
    call fin()
  end subroutine
  subroutine rdhdr(f, kind, ios, val, rec)
    character(len=*), intent(in) :: f, kind, val, rec
    integer, intent(in) :: ios
    character(len=12) :: is
    write(is, '(I0)') ios
    if (ios > 0) is = 'error'
    write(u, '(A)') '#READ'//achar(9)//f//achar(9)//kind//achar(9)//trim(is)//achar(9)//val//achar(9)//rec
  end subroutine

  subroutine rd_r8(f, rec)
    character(len=*), intent(in) :: f, rec
    real(8) :: v
    integer :: ios
    v = -77d0
    read(rec, f, iostat=ios) v
    if (ios /= 0) then
      call rdhdr(f, 'r8', ios, '-', rec)
    else
      call rdhdr(f, 'r8', ios, hex8(v), rec)
    end if
  end subroutine

  subroutine rd_r4(f, rec)
    character(len=*), intent(in) :: f, rec
    real(4) :: v
    integer :: ios
    character(len=8) :: h
    v = -77.0
    read(rec, f, iostat=ios) v
    write(h, '(Z8.8)') transfer(v, 0)
    if (ios /= 0) h = '-'
    call rdhdr(f, 'r4', ios, trim(h), rec)
  end subroutine

  subroutine rd_i4(f, rec)
    character(len=*), intent(in) :: f, rec
    integer(4) :: v
    integer :: ios
    v = -77
    read(rec, f, iostat=ios) v
    write(s, '(I0)') v
    if (ios /= 0) s = '-'
    call rdhdr(f, 'i4', ios, trim(s), rec)
  end subroutine

  subroutine rd_i8(f, rec)
    character(len=*), intent(in) :: f, rec
    integer(8) :: v
    integer :: ios
    v = -77
    read(rec, f, iostat=ios) v
    write(s, '(I0)') v
    if (ios /= 0) s = '-'
    call rdhdr(f, 'i8', ios, trim(s), rec)
  end subroutine

  subroutine rd_l(f, rec)
    character(len=*), intent(in) :: f, rec
    logical :: v
    integer :: ios
    v = .false.
    read(rec, f, iostat=ios) v
    s = merge('T', 'F', v)
    if (ios /= 0) s = '-'
    call rdhdr(f, 'l', ios, trim(s), rec)
  end subroutine

  subroutine rd_t(f, rec, n)
    character(len=*), intent(in) :: f, rec
    integer, intent(in) :: n
    character(len=n) :: v
    integer :: ios
    character(len=8) :: kind
    v = repeat('#', n)
    read(rec, f, iostat=ios) v
    write(kind, '("t",I0)') n
    if (ios /= 0) then
      call rdhdr(f, trim(kind), ios, '-', rec)
    else
      call rdhdr(f, trim(kind), ios, '['//v//']', rec)
    end if
  end subroutine
end program
