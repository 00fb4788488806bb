! Writes the reference outputs of the APY report and printer tests with
! gfortran's formatted output. List-directed lines are written as the run time
! of orvex writes them: one blank, then a double in G24.15E3.
program gold
  implicit none
  call report('small.txt', 5, 2, 3, .true., .true., .true., 'before tuning')
  call report('dump_99.txt', 99, 2, 97, .true., .true., .true., '')
  call report('nodump_100.txt', 100, 2, 98, .true., .true., .true., 'after tau')
  call report('no_gyy.txt', 5, 2, 3, .true., .true., .false., 'ApyGi')
  call report('one_each.txt', 2, 1, 1, .true., .true., .true., 'after factorization')
  call printers('printers.txt')
  call memory('memory.txt')
contains
  real(8) function gval(i, j, k)
    integer, intent(in) :: i, j, k
    gval = dble(k * 100 + i * 10 + j) / 7.0d0 - 3.0d0
  end function

  subroutine report(name, ngen, np, ny, has_pp, has_py, has_yy, title)
    character(*), intent(in) :: name, title
    integer, intent(in) :: ngen, np, ny
    logical, intent(in) :: has_pp, has_py, has_yy
    real(8), allocatable :: gpp(:,:), gpy(:,:), gyy(:)
    real(8) :: sdpp, sopp, sopy, sdyy, soyy, sall, dnp, dny
    integer :: i, j
    open(10, file=name, status='replace')
    allocate(gpp(np,np), gpy(np,ny), gyy(ny))
    do j = 1, np
      do i = 1, np
        gpp(i,j) = gval(i, j, 1)
      end do
    end do
    do j = 1, ny
      do i = 1, np
        gpy(i,j) = gval(i, j, 2) / 10.0d0
      end do
      gyy(j) = gval(j, j, 3) / 100.0d0
    end do
    sall = 1234.5678d0
    if (len(title) > 0) write(10,'(a)') title
    write(10,'(a)') 'APY structure'
    write(10,'(a,i10)') '   number of animals         =', ngen
    write(10,'(a,i10)') '   number of core (proven)   =', np
    write(10,'(a,i10)') '   number of noncore (young) =', ny
    if (ngen < 100) then
      if (has_pp) then
        write(10,'(a)') 'Gpp'
        do i = 1, np
          write(10,'(100F10.5)') (gpp(i,j), j = 1, np)
        end do
      end if
      if (has_py) then
        write(10,'(a)') 'Gpy'
        do i = 1, np
          write(10,'(100F10.5)') (gpy(i,j), j = 1, ny)
        end do
      end if
      if (has_yy) then
        write(10,'(a)') 'Gyy'
        do i = 1, ny
          write(10,'(100F10.5)') gyy(i)
        end do
      end if
    end if
    if (has_pp .and. has_py .and. has_yy) then
      write(10,'(a)') 'precise statistics of APY G'
      sdpp = 0; sopp = 0; sopy = 0; sdyy = 0
      do j = 1, np
        sdpp = sdpp + gpp(j,j)
        do i = j + 1, np
          sopp = sopp + gpp(i,j)
        end do
      end do
      sopp = 2 * sopp
      do j = 1, ny
        do i = 1, np
          sopy = sopy + gpy(i,j)
        end do
      end do
      sopy = 2 * sopy
      do j = 1, ny
        sdyy = sdyy + gyy(j)
      end do
      soyy = sall - sdpp - sopp - sopy - sdyy
      dnp = np; dny = ny
      write(10,'(1x,g24.15e3)') sall
      write(10,'(a,2ES14.6)') '   sum_diag_pp & avg_diag_pp', sdpp, sdpp / dnp
      write(10,'(a,2ES14.6)') '   sum_offd_pp & avg_offd_pp', sopp, sopp / (dnp*dnp - dnp)
      write(10,'(a,2ES14.6)') '   sum_offd_py & avg_offd_py', sopy, sopy / (2*dnp*dny)
      write(10,'(a,2ES14.6)') '   sum_diag_yy & avg_diag_yy', sdyy, sdyy / dny
      write(10,'(a,2ES14.6)') '   sum_offd_yy & avg_offd_yy', soyy, soyy / (dny*dny - dny)
    end if
    close(10)
  end subroutine

  subroutine printers(name)
    character(*), intent(in) :: name
    real(8) :: a(3,102), v(5)
    real(8), allocatable :: e(:)
    integer :: i, j
    integer(1) :: g(8)
    open(10, file=name, status='replace')
    do j = 1, 102
      do i = 1, 3
        a(i,j) = gval(i, j, 4) * 1.0d3
      end do
    end do
    do i = 1, 5
      v(i) = -gval(i, i, 5) / 1.0d4
    end do
    ! A 2 x 3 matrix under the default format, with a title.
    write(10,'(a)') 'matrix'
    do i = 1, 2
      write(10,'(100ES12.4)') (a(i,j), j = 1, 3)
    end do
    ! 3 x 102 under the default format: 100 values a line.
    do i = 1, 3
      write(10,'(100ES12.4)') (a(i,j), j = 1, 102)
    end do
    ! 2 x 0: an empty record a row.
    do i = 1, 2
      write(10,'(100ES12.4)') (a(i,j), j = 1, 0)
    end do
    ! A vector one value a line, then in one record under a caller's format.
    write(10,'(a)') 'vector'
    do i = 1, 5
      write(10,'(100ES12.4)') v(i)
    end do
    write(10,'(100F10.5)') v
    ! An empty vector in one record.
    allocate(e(0))
    write(10,'(100ES12.4)') e
    ! Eight genotypes of one word: codes 0,1,2,3,3,2,1,0.
    g = [5_1, 2_1, 0_1, 1_1, 1_1, 0_1, 2_1, 5_1]
    write(10,'(1X,*(I1))') g
    close(10)
  end subroutine

  subroutine memory(name)
    character(*), intent(in) :: name
    real(8) :: cur, mx, b
    real(8), parameter :: gb = 1024d0**3
    character(10) :: tname
    open(10, file=name, status='replace')
    cur = 0; mx = 0
    b = 1024d0 * 1024d0 * 8
    cur = cur + b; mx = max(mx, cur)
    write(10,'(a,f9.3,a,f9.3,a,i0,a,i0,a,i0,a,f9.3,a,a,a,a)') '# MEMORY alloc   max =', mx / gb, &
      ' GB; current =', cur / gb, ' GB; this alloc   = ', 1024, ' x ', 1024, ' x ', 8, ' bytes =', b / gb, &
      ' GB as ', 'real(8)', ': ', 'Gpp'
    b = 3000d0 * 40d0 * 50d0 * 4
    cur = cur + b; mx = max(mx, cur)
    tname = 'unknwon_type'
    write(10,'(a,f9.3,a,f9.3,a,i0,a,i0,a,i0,a,f9.3,a,a,a,a)') '# MEMORY alloc   max =', mx / gb, &
      ' GB; current =', cur / gb, ' GB; this alloc   = ', 3000, ' x ', 2000, ' x ', 4, ' bytes =', b / gb, &
      ' GB as ', trim(tname), ': ', 'cube'
    b = 1024d0 * 1024d0 * 8
    cur = cur - b
    write(10,'(a,f9.3,a,f9.3,a,i0,a,i0,a,i0,a,f9.3,a,a,a,a)') '# MEMORY dealloc max =', mx / gb, &
      ' GB; current =', cur / gb, ' GB; this dealloc = ', 1024, ' x ', 1024, ' x ', 8, ' bytes =', b / gb, &
      ' GB as ', 'real(8)', ': ', 'Gpp'
    write(10,'(a,f9.3,a,f9.3,a)') '# MEMORY         max =', mx / gb, ' GB; current =', cur / gb, ' GB'
    close(10)
  end subroutine
end program
