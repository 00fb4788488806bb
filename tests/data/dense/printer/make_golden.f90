! Writes reference printer outputs for the dense-matrix printer tests with
! gfortran's formatted output.
program gold
  implicit none
  real(8) :: a2(2,2), a10(10,10), a3(3,3), ev(20), s(3)
  real(4) :: f3(3,3)
  integer :: i12(12,12), i, j
  integer(8) :: k2(2,2)
  a2 = reshape([1.5d0, 1d-3, -2.25d0, 12345.678d0], [2,2])
  open(10, file='r8_2x2_default.txt')
  do i = 1, 2
    write(10,'(10g12.4/)') (a2(i,j), j=1,2)
  end do
  close(10)
  open(10, file='r8_2x2_title.txt')
  write(10,'(a)') 'A'
  do i = 1, 2
    write(10,'(10g12.4/)') (a2(i,j), j=1,2)
  end do
  close(10)
  do j = 1, 10
    do i = 1, 10
      a10(i,j) = i * 10 + j + 0.5d0 * i / j
    end do
  end do
  open(10, file='r8_10x10_default.txt')
  do i = 1, 10
    write(10,'(10g12.4/)') (a10(i,j), j=1,10)
  end do
  close(10)
  do j = 1, 12
    do i = 1, 12
      i12(i,j) = (i - 6) * 1000 * j + j
    end do
  end do
  open(10, file='i4_12x12_default.txt')
  do i = 1, 12
    write(10,'(10I12/)') (i12(i,j), j=1,12)
  end do
  close(10)
  k2 = reshape([12345678901_8, -9999999999_8, 7_8, 123456789012_8], [2,2])
  open(10, file='i8_2x2_default.txt')
  do i = 1, 2
    write(10,'(10I12/)') (k2(i,j), j=1,2)
  end do
  close(10)
  do j = 1, 3
    do i = 1, 3
      f3(i,j) = 0.1 * i + 1.0 / (i + j)
      a3(i,j) = 0.1d0 * min(i,j) + 1.0d0 / (i + j) - 0.4d0
    end do
  end do
  open(10, file='r4_3x3_default.txt')
  do i = 1, 3
    write(10,'(10g12.4/)') (f3(i,j), j=1,3)
  end do
  close(10)
  open(10, file='r8_3x3_f83.txt')
  write(10,'(a)') 'Packed matrix'
  do i = 1, 3
    write(10,'(3F8.3)') (a3(i,j), j=1,3)
  end do
  close(10)
  do i = 1, 20
    ev(i) = (i - 7.25d0) * 10d0**(i - 10)
  end do
  open(10, file='eigenvalues_20.txt')
  write(10,'(100G13.5)') ev(1:9)
  write(10,'(100G13.5)') ev(10:18)
  write(10,'(100G13.5)') ev(19:20)
  close(10)
  s = [-1.5d0, 2.0d-7, 3.25d3]
  open(10, file='shrink_show.txt')
  write(10,'(a13/(900G13.5))') '  eigenvalues', s
  write(10,'(a13/(900G13.5))') '  eigenvalues'
  close(10)
end program gold
